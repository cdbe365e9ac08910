/*
 * Filesystem helpers for a sweep. Each one returns whether it worked and reports nothing itself.
 * Program and plug-in paths come from /proc/self/exe and realpath, and folders are made one parent
 * at a time. Trees are removed contents first, and files are replaced by writing a temporary and
 * renaming it over the target. Reads are capped and accept only regular files, and both writing
 * and reading loop over short transfers and EINTR.
 */
#include "sweepfiles.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>

#include "status.h"

namespace blocksim {

namespace {

// nftw callback. A failed remove is ignored and 0 is returned, so the walk goes on past an entry
// it cannot delete.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

bool writeAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so a stuck descriptor cannot loop forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string selfPath() {
  char buf[PATH_MAX];
  // readlink does not terminate the buffer, so one byte is kept spare and n sets the length. A
  // failure gives "".
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string pluginsBeside(const std::string& program) {
  // "/opt/bs/bin/blocksim" gives "/opt/bs/bin/../plugins". A bare "blocksim" has no slash, so
  // rfind gives npos and the whole name is kept: "blocksim/../plugins".
  return program.empty() ? std::string("plugins") : program.substr(0, program.rfind('/')) + "/../plugins";
}

std::string absolute(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

bool makeDir(const std::string& path) {
  // The search starts at index 1 so a leading slash is skipped: "/a/b" tries "/a", then "/a/b".
  // EEXIST is accepted at every level, so the final stat is what rejects a last part that exists
  // as a file.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void removeTree(const std::string& path) {
  // FTW_DEPTH visits a folder's contents before the folder, so it is empty when removed. FTW_PHYS
  // removes links without following them.
  if (!path.empty()) nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool writeFile(const std::string& path, const std::string& text) {
  // The pid suffix keeps processes writing the same path from sharing a temporary. On any failure
  // the temporary is unlinked and the target is untouched.
  const std::string temp = path + ".tmp" + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = writeAll(fd, text);
  if (close(fd) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool readFile(const std::string& path, std::string& text, size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Folders, devices and FIFOs fail here. O_NONBLOCK lets a FIFO with no writer open without
  // hanging.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  text.clear();
  if (ok) {
    // Room for what the file holds (and a little more), not the whole limit:
    // a sweep taking a million kept rows reads a million files.
    text.resize(static_cast<size_t>(std::min<uint64_t>(limit, static_cast<uint64_t>(st.st_size) + 4096)));
    limit = text.size();
    size_t got = 0;
    while (got < limit) {
      const ssize_t n = read(fd, &text[got], limit - got);
      if (n < 0 && errno == EINTR) continue;
      // Zero is end of file and success. A file that grew past its size plus 4096 is cut at the
      // cap and still succeeds.
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      got += static_cast<size_t>(n);
    }
    text.resize(got);
  }
  close(fd);
  return ok;
}

int flushed(std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return ExitOk;
  err << "blocksim: cannot write to the standard output\n";
  return ExitOutputFailed;
}

}  // namespace blocksim
