/*
 * Opens the host's text files only when they are regular files, and reads them within set bounds.
 * openRegularFile does the check; readTomlFile uses it and then caps the size of a whole model
 * file; readLine caps each line of a stream. Each returns a reason string, or a flag, instead of
 * throwing.
 */
#include "textfile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blocksim {

std::string openRegularFile(const std::string& path, std::ifstream& in, bool withSize) {
  // O_NONBLOCK lets a FIFO open at once instead of waiting for a writer. fstat is then run on the
  // descriptor that was actually opened, so that object is the one whose type is tested.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return strerror(errno);
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) return "not a regular file";
  if (withSize && st.st_size == 0) return "it is empty";
  in.open(path, std::ios::binary);
  if (!in) return "cannot open it";
  return std::string();
}

std::string readTomlFile(const std::string& path, std::string& text) {
  std::ifstream in;
  std::string why = openRegularFile(path, in);
  if (!why.empty()) return why;
  text.clear();
  char chunk[1 << 16];
  // The cap is tested before each read, so at most one 64 KiB chunk past kMaxModelBytes is ever
  // held. Any size above the cap then gives the error below.
  while (text.size() <= kMaxModelBytes && in.read(chunk, sizeof chunk).gcount() > 0)
    text.append(chunk, static_cast<size_t>(in.gcount()));
  if (in.bad()) return "cannot read it";
  if (text.size() > kMaxModelBytes)
    return "larger than " + std::to_string(kMaxModelBytes >> 20) + " MiB (data belong in data files)";
  return std::string();
}

bool readLine(std::istream& in, std::string& line, size_t maxBytes, bool& tooLong) {
  line.clear();
  tooLong = false;
  std::streambuf* buf = in.rdbuf();
  bool any = false;
  for (;;) {
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      // Sets failbit only when no byte was read, so `while (readLine(...))` ends after a last line
      // that has no line feed. The byte that finds the line too long is consumed and dropped.
      if (!any) in.setstate(std::ios::eofbit | std::ios::failbit);
      return any;
    }
    any = true;
    if (c == '\n') return true;
    if (line.size() >= maxBytes) {
      tooLong = true;
      return true;
    }
    line += static_cast<char>(c);
  }
}

}  // namespace blocksim
