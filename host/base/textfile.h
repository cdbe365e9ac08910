// The text files the host reads (model and study files, data files, step
// scripts), read within bounds: only regular files, and no line or file
// larger than the host means to hold.
#ifndef BLOCKSIM_TEXTFILE_H
#define BLOCKSIM_TEXTFILE_H

#include <stddef.h>

#include <fstream>
#include <istream>
#include <string>

namespace blocksim {

// The largest model file and the longest line of a data file or step script
// the host reads.
const size_t kMaxModelBytes = size_t(16) << 20;
const size_t kMaxLineBytes = size_t(16) << 20;

// Opens a file only when it is a regular file, without waiting on a pipe;
// returns why not, or "". With withSize, a file that tells no size is
// refused too: a data file has at least one row, and the files of /proc
// (/proc/kmsg, which waits for the kernel's messages, among them) say 0.
std::string openRegularFile(const std::string& path, std::ifstream& in, bool withSize = false);

// Reads a model or study file: a regular file of at most kMaxModelBytes.
// Returns "" or why it cannot be read.
std::string readTomlFile(const std::string& path, std::string& text);

// Reads one line (without its line feed) of at most maxBytes bytes: false at
// the end of the input. A longer line sets tooLong and stops there (the
// caller gives up on the input), so that no input — not even one without a
// line feed, such as /dev/zero — makes the host hold more than that.
bool readLine(std::istream& in, std::string& line, size_t maxBytes, bool& tooLong);

}  // namespace blocksim

#endif
