#include "blockwrites.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>

#include "instance.h"

namespace blocksim {

namespace {

// A file as the file system knows it, whatever the name it is reached by.
struct FileId {
  dev_t dev;
  ino64_t ino;
  bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

FileId idOf(const struct stat64& st) { return FileId{st.st_dev, st.st_ino}; }

bool contains(const std::vector<FileId>& ids, const FileId& id) {
  for (const FileId& i : ids)
    if (i == id) return true;
  return false;
}

// The files the user named that exist now.
std::vector<FileId> identities(const std::vector<std::string>& paths) {
  std::vector<FileId> ids;
  for (const std::string& p : paths) {
    struct stat64 st;
    if (stat64(p.c_str(), &st) == 0) ids.push_back(idOf(st));
  }
  return ids;
}

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

// Why an open is refused: errno, and the reason when a rule refused it ("" for
// a failure of the file system itself, such as a folder the user may not
// write into, which the block reports as any failed open).
struct Refusal {
  int error = 0;
  std::string why;
};

bool refuse(Refusal& r, int error, const std::string& why) {
  r.error = error;
  r.why = why;
  return true;
}

const char kLifted[] = " (--allow-outside-writes lets blocks write anywhere)";

bool throughLink(Refusal& r, const std::string& way) {
  return refuse(r, ELOOP, "through the link " + way + " (blocks never write through links)");
}

// The parts of a name between its slashes; empty parts are skipped.
struct Parts {
  const char* at;
  bool next(const char*& part, size_t& length) {
    while (*at == '/') ++at;
    if (*at == '\0') return false;
    part = at;
    while (*at != '\0' && *at != '/') ++at;
    length = static_cast<size_t>(at - part);
    return true;
  }
  bool done() const {
    const char* p = at;
    while (*p == '/') ++p;
    return *p == '\0';
  }
};

bool isDot(const char* part, size_t n) { return n == 1 && part[0] == '.'; }
bool isDotDot(const char* part, size_t n) { return n == 2 && part[0] == '.' && part[1] == '.'; }

// The rules read from the name alone: where it starts, a ".." that climbs
// out of the run folder, a part that starts with a dot, a name that ends
// in a folder.
bool refusedByName(const char* name, bool anywhere, Refusal& r) {
  if (name[0] == '\0') return refuse(r, ENOENT, "an empty name");
  if (name[0] == '/' && !anywhere)
    return refuse(r, EACCES, std::string("an absolute path outside the folder the run started in") + kLifted);
  Parts parts{name};
  const char* part = nullptr;
  size_t n = 0;
  int depth = 0;
  while (parts.next(part, n)) {
    if (isDot(part, n)) continue;
    if (isDotDot(part, n)) {
      if (--depth < 0 && !anywhere) return refuse(r, EACCES, std::string("outside the folder the run started in") + kLifted);
      continue;
    }
    if (part[0] == '.')
      return refuse(r, EACCES,
                    "a name with a part that starts with a dot (blocks never write hidden files or into hidden folders)");
    ++depth;
  }
  if (part == nullptr || name[strlen(name) - 1] == '/' || part[0] == '.')
    return refuse(r, EISDIR, "a folder, not a file");
  return false;
}

// Opens the folder that holds the name's last part, part by part from the
// run folder (or from / for an absolute name), never through a link; returns
// its descriptor and the last part, or -1 with r set. refusedByName has
// passed the name.
int openFolderOf(const char* name, int runFolder, const char*& last, Refusal& r) {
  Fd dir(name[0] == '/' ? open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : fcntl(runFolder, F_DUPFD_CLOEXEC, 0));
  if (dir.fd < 0) {
    r.error = errno;
    return -1;
  }
  Parts parts{name};
  const char* part = nullptr;
  size_t n = 0;
  char buf[PATH_MAX];
  while (parts.next(part, n)) {
    if (parts.done()) {
      last = part;
      return dir.release();
    }
    if (isDot(part, n)) continue;
    if (n >= sizeof buf) {
      r.error = ENAMETOOLONG;
      return -1;
    }
    memcpy(buf, part, n);
    buf[n] = '\0';
    const int next = openat(dir.fd, buf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int e = errno;
      const std::string way(name, part + n);
      struct stat64 st;
      if (fstatat64(dir.fd, buf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        throughLink(r, way);
      else if (e == ENOENT)
        refuse(r, ENOENT, "in the folder " + way + ", which does not exist (blocks make no folders)");
      else if (e == ENOTDIR)
        refuse(r, ENOTDIR, "in " + way + ", which is not a folder");
      else
        r.error = e;
      return -1;
    }
    close(dir.fd);
    dir.fd = next;
  }
  refuse(r, EISDIR, "a folder, not a file");
  return -1;
}

enum class Existing { No, Replaceable, Refused };

// What the last part is now: nothing, a file the block may replace (one the
// user named or the run made), or something it may not write.
Existing existing(int dir, const char* last, const char* name, const std::vector<FileId>& mayReplace,
                  const std::vector<FileId>& made, FileId& id, Refusal& r) {
  struct stat64 st;
  if (fstatat64(dir, last, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Existing::No;
    r.error = errno;
    return Existing::Refused;
  }
  if (S_ISLNK(st.st_mode)) {
    throughLink(r, name);
    return Existing::Refused;
  }
  id = idOf(st);
  if (contains(mayReplace, id) || contains(made, id)) return Existing::Replaceable;
  refuse(r, EEXIST,
         std::string("a file that exists and that this run did not make (--overwrite ") + name +
             " lets the block replace it)");
  return Existing::Refused;
}

}  // namespace

struct BlockWriteGuard::State {
  bool anywhere = false;
  int runFolder = -1;  // the folder the run started in
  int runFolderError = 0;
  std::vector<FileId> named;  // the files --overwrite names
  std::vector<FileId> made;   // the files the run's blocks created
};

std::string whyNotWritable(const std::string& name, const WriteRules& rules) {
  Refusal r;
  if (refusedByName(name.c_str(), rules.anywhere, r)) return r.why;
  Fd here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const char* last = nullptr;
  Fd dir(openFolderOf(name.c_str(), here.fd, last, r));
  FileId id{};
  if (dir.fd >= 0) existing(dir.fd, last, name.c_str(), identities(rules.overwrite), {}, id, r);
  // A failure of the file system itself (a folder the user may not read)
  // is left to the run.
  return r.why;
}

namespace {

std::atomic<BlockWriteGuard::State*> activeRules{nullptr};

// Opens the file for a plug-in under the rules; null with r set when it may
// not or cannot.
FILE* openUnderRules(BlockWriteGuard::State& s, const char* name, const char* mode, Refusal& r) {
  if (refusedByName(name, s.anywhere, r)) return nullptr;
  if (name[0] != '/' && s.runFolder < 0) {
    r.error = s.runFolderError;
    return nullptr;
  }
  const char* last = nullptr;
  Fd dir(openFolderOf(name, s.runFolder, last, r));
  if (dir.fd < 0) return nullptr;
  const int access = (strchr(mode, '+') != nullptr ? O_RDWR : O_WRONLY) | (mode[0] == 'a' ? O_APPEND : 0) |
                     O_NOFOLLOW | O_CLOEXEC;
  // A new file (never one that is there already, a link included), else
  // one the block may replace.
  Fd file(mode[0] == 'r' ? -1 : openat(dir.fd, last, access | O_CREAT | O_EXCL, 0666));
  struct stat64 st;
  if (file.fd >= 0) {
    if (fstat64(file.fd, &st) == 0) s.made.push_back(idOf(st));
  } else if (mode[0] != 'r' && errno != EEXIST) {
    r.error = errno;
    return nullptr;
  } else {
    FileId id{};
    const Existing e = existing(dir.fd, last, name, s.named, s.made, id, r);
    if (e == Existing::No) r.error = ENOENT;
    if (e != Existing::Replaceable) return nullptr;
    // Truncated only once it is known to be that file.
    file.fd = openat(dir.fd, last, access);
    if (file.fd < 0 || fstat64(file.fd, &st) != 0) {
      r.error = errno;
      return nullptr;
    }
    if (!(idOf(st) == id)) {
      refuse(r, EEXIST, std::string("a file that was replaced while it was opened"));
      return nullptr;
    }
    if (mode[0] == 'w' && ftruncate64(file.fd, 0) != 0) {
      r.error = errno;
      return nullptr;
    }
  }
  FILE* f = fdopen(file.fd, mode);
  if (f == nullptr) {
    r.error = errno;
    return nullptr;
  }
  file.release();
  return f;
}

FILE* guardedOpen(BlockWriteGuard::State& s, const char* name, const char* mode) {
  Refusal r;
  FILE* f = nullptr;
  try {
    f = openUnderRules(s, name, mode, r);
    if (!r.why.empty())
      pendingWarnings().push_back(std::string("the host refused to open '") + name + "' for writing, " + r.why);
  } catch (const std::bad_alloc&) {
    if (r.error == 0) r.error = ENOMEM;
  }
  if (f == nullptr) errno = r.error;
  return f;
}

typedef FILE* (*FopenFunction)(const char*, const char*);

// The C library's fopen (or that of a library loaded before it, such as a
// sanitizer's), looked up once.
FopenFunction libraryFopen() {
  static std::atomic<FopenFunction> fn{nullptr};
  FopenFunction f = fn.load(std::memory_order_acquire);
  if (f == nullptr) {
    f = reinterpret_cast<FopenFunction>(dlsym(RTLD_NEXT, "fopen"));
    fn.store(f, std::memory_order_release);
  }
  return f;
}

// Whether the code at the address is a plug-in's: a run loads its plug-ins
// from NAME.plgglx files only, and nothing else has that name.
bool pluginCode(const void* address) {
  static const char kSuffix[] = ".plgglx";
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  const size_t n = strlen(info.dli_fname), k = sizeof kSuffix - 1;
  return n > k && strcmp(info.dli_fname + n - k, kSuffix) == 0;
}

bool mayWrite(const char* mode) {
  return mode[0] == 'w' || mode[0] == 'a' || (mode[0] == 'r' && strchr(mode, '+') != nullptr);
}

}  // namespace

BlockWriteGuard::BlockWriteGuard(const WriteRules& rules) : previous_(activeRules.load()) {
  auto s = std::make_unique<State>();
  s->anywhere = rules.anywhere;
  s->named = identities(rules.overwrite);
  s->runFolder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s->runFolder < 0) s->runFolderError = errno;
  state_ = s.release();
  activeRules.store(state_);
}

BlockWriteGuard::~BlockWriteGuard() {
  activeRules.store(previous_);
  if (state_->runFolder >= 0) close(state_->runFolder);
  delete state_;
}

}  // namespace blocksim

// The fopen of every program built with the host core. Its link exports it,
// so a plug-in's fopen (fopen@GLIBC_2.1 on i386) binds to it: a versioned
// reference takes an unversioned definition, and the program comes first in
// the lookup. Calls from a plug-in that may write a file go through the
// rules while a run has set them; every other call (the host's own files,
// the C++ library's) goes on to the C library's fopen.
extern "C" FILE* blocksimFopen(const char* name, const char* mode) __asm__("fopen");

extern "C" FILE* blocksimFopen(const char* name, const char* mode) {
  const void* caller = __builtin_return_address(0);
  blocksim::BlockWriteGuard::State* rules = blocksim::activeRules.load(std::memory_order_acquire);
  if (rules != nullptr && name != nullptr && mode != nullptr && blocksim::mayWrite(mode) &&
      blocksim::pluginCode(caller))
    return blocksim::guardedOpen(*rules, name, mode);
  blocksim::FopenFunction f = blocksim::libraryFopen();
  if (f == nullptr) {
    errno = ENOSYS;
    return nullptr;
  }
  return f(name, mode);
}
