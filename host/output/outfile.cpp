/*
 * Makes output files appear whole or not at all. For a regular or new target, open resolves a
 * symbolic link and makes a temporary file with mkstemp in the target's own folder. It gives that
 * file the target's mode and reopens it as the stream. commit closes the stream and renames the
 * file over the target, while discard closes and unlinks it. A pipe or device is opened directly
 * with temp_ left empty, so commit only closes it. TempBeside makes the same kind of hidden file
 * for another program to fill, and TempDir owns a mkdtemp folder that it empties and removes on
 * destruction.
 */
#include "outfile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace blocksim {

namespace {

// Examples: "out/a.csv" gives "out", "/a.csv" gives "/" (slash at index 0), and "a.csv" gives ".".
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file to replace: the target itself, or the file a link at the target
// points to (the link stays a link).
std::string resolvedTarget(const std::string& path) {
  char real[PATH_MAX];
  struct stat st;
  // A dangling link makes realpath fail, so the link path itself is returned and a later rename
  // replaces the link.
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(path.c_str(), real) != nullptr) return real;
  return path;
}

// The mode a new file gets (0666 less the umask), or that of the file it
// replaces.
mode_t modeFor(const std::string& target) {
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  // The umask can only be read by setting it, so it is set to 0 and restored on the next line.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Makes a temporary file beside target; returns its path and descriptor.
int makeTempBeside(const std::string& target, std::string& temp) {
  // Same folder as the target, so the later rename stays on one filesystem; the leading dot hides
  // the file from plain listings.
  std::string pattern = folderOf(target) + "/." + nameOf(target) + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  temp = fd >= 0 ? std::string(buf.data()) : std::string();
  return fd;
}

}  // namespace

std::string fileIdentity(const std::string& path) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) != nullptr) return real;
  // For a file that does not exist yet, only the folder is resolved: "out/../x.csv" becomes the
  // absolute folder plus "/x.csv".
  if (realpath(folderOf(path).c_str(), real) == nullptr) return std::string();
  return std::string(real) + "/" + nameOf(path);
}

// ---------------------------------------------------------------------------

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  out_.close();
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

std::string OutputFile::open(const std::string& path) {
  path_ = resolvedTarget(path);
  struct stat st;
  const bool exists = stat(path_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return "it is a folder";
  if (exists && !S_ISREG(st.st_mode)) {
    // A pipe or a device takes the rows as they come.
    out_.open(path_, std::ios::binary | std::ios::out);
    return out_ ? std::string() : std::string(strerror(errno));
  }
  int fd = makeTempBeside(path_, temp_);
  if (fd < 0) return strerror(errno);
  // mkstemp creates the file with mode 0600, so it gets the final mode here, before any data or
  // rename.
  fchmod(fd, modeFor(path_));
  close(fd);
  out_.open(temp_, std::ios::binary | std::ios::trunc);
  if (!out_) {
    unlink(temp_.c_str());
    temp_.clear();
    return "cannot open a temporary file beside it";
  }
  return std::string();
}

bool OutputFile::commit(std::string& why, bool keepPartial) {
  // Closing writes what is still buffered: it can fail as any write.
  errno = 0;
  out_.close();
  const bool closed = !out_.fail();
  if (!closed) why = errno != 0 ? strerror(errno) : "the last write failed";
  if (!closed && !keepPartial) discard();
  // Reached with temp_ empty both for direct pipe or device output and after discard.
  if (temp_.empty()) return closed;
  const std::string temp = temp_;
  temp_.clear();
  // With keepPartial and a failed close, the partial file is still renamed into place, yet false
  // is returned.
  if (rename(temp.c_str(), path_.c_str()) != 0) {
    why = strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return closed;
}

// ---------------------------------------------------------------------------

TempBeside::TempBeside(const std::string& path) : target_(resolvedTarget(path)) {
  int fd = makeTempBeside(target_, temp_);
  if (fd >= 0) close(fd);
}

TempBeside::~TempBeside() {
  if (!temp_.empty()) unlink(temp_.c_str());
}

bool TempBeside::moveIntoPlace(std::string& why) {
  // Empty when the constructor's mkstemp failed or the file was already moved.
  if (temp_.empty()) return false;
  chmod(temp_.c_str(), modeFor(target_));
  if (rename(temp_.c_str(), target_.c_str()) != 0) {
    why = strerror(errno);
    return false;
  }
  temp_.clear();
  return true;
}

// ---------------------------------------------------------------------------

std::string makeTempDir() {
  const char* base = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/blocksim-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return std::string();
  return std::string(buf.data());
}

TempDir::TempDir() : dir_(makeTempDir()) {}

TempDir::~TempDir() {
  if (dir_.empty()) return;
  if (DIR* d = opendir(dir_.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlink((dir_ + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(dir_.c_str());
}

}  // namespace blocksim
