/*
 * Computes SHA-256 digests of texts and files through libmd's SHA2 interface, and extracts an ELF
 * file's build-ID note. buildId works on at most the first 64 KiB of the file: it reads the header
 * fields with number, which checks bounds, walks the program headers to the note segments, and
 * hex-encodes the GNU build-ID note it finds. fileDigest streams a regular file into the hash, up
 * to the size fstat reported.
 */
#include "digest.h"

#include <errno.h>
#include <fcntl.h>
#include <sha2.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "sweepfiles.h"

namespace blocksim {

namespace {

// Gives two lowercase hex digits per byte, high half first: byte 0x3a gives "3a". The caller keeps
// at + n within bytes.
std::string hexOf(const std::string& bytes, size_t at, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = at; i < at + n; ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// SHA256Final finishes the context, so it is used only once.
std::string hexOf(SHA2_CTX& ctx) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256Final(digest, &ctx);
  return hexOf(std::string(reinterpret_cast<const char*>(digest), sizeof digest), 0, sizeof digest);
}

// A little-endian number of `size` bytes at `at`, or ~0 past the end.
uint64_t number(const std::string& bytes, uint64_t at, int size) {
  // The subtraction avoids overflowing at + size for a huge offset.
  if (at > bytes.size() || bytes.size() - at < static_cast<uint64_t>(size)) return ~0ull;
  uint64_t v = 0;
  // The highest byte is read first, so the first byte ends up least significant: bytes 01 02 give
  // 0x0201.
  for (int i = size; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[static_cast<size_t>(at) + static_cast<size_t>(i)]);
  return v;
}

}  // namespace

std::string buildId(const std::string& path) {
  std::string head;
  // Only little-endian ELF files (byte 5 equal to 1) are read; any other file gives "".
  if (!readFile(path, head, 65536) || head.size() < 64 || head.compare(0, 4, "\x7f" "ELF") != 0 || head[5] != 1)
    return std::string();
  const bool wide = head[4] == 2;  // 64-bit
  // These are the ELF header's program-header offset, entry size and entry count. A table beyond
  // the bytes read makes number give ~0, which ends the loop.
  const uint64_t table = number(head, wide ? 32 : 28, wide ? 8 : 4);
  const uint64_t entry = number(head, wide ? 54 : 42, 2), count = number(head, wide ? 56 : 44, 2);
  for (uint64_t i = 0; i < count && table < head.size(); ++i) {
    const uint64_t ph = table + i * entry;
    // A note that does not lie wholly within the bytes read is skipped.
    if (number(head, ph, 4) != 4) continue;  // PT_NOTE
    const uint64_t offset = number(head, ph + (wide ? 8 : 4), wide ? 8 : 4);
    const uint64_t size = number(head, ph + (wide ? 32 : 16), wide ? 8 : 4);
    if (offset >= head.size() || size > head.size() - offset) continue;
    // Notes: name size, description size, type, then name and description,
    // each padded to 4 bytes.
    for (uint64_t n = offset; n + 12 <= offset + size;) {
      const uint64_t nameSize = number(head, n, 4), descSize = number(head, n + 4, 4);
      const uint64_t desc = n + 12 + ((nameSize + 3) & ~3ull);
      // A size that would run past the segment ends the walk through that segment.
      if (nameSize > size || descSize > size || desc + descSize > offset + size) break;
      // Note type 3 with the 4-byte name "GNU\0" is the build ID.
      if (number(head, n + 8, 4) == 3 && nameSize == 4 && head.compare(static_cast<size_t>(n + 12), 4, std::string("GNU\0", 4)) == 0)
        return hexOf(head, static_cast<size_t>(desc), static_cast<size_t>(descSize));
      n = desc + ((descSize + 3) & ~3ull);
    }
  }
  return std::string();
}

std::string sha256Hex(const std::string& text) {
  SHA2_CTX ctx;
  SHA256Init(&ctx);
  SHA256Update(&ctx, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return hexOf(ctx);
}

std::string fileDigest(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; the S_ISREG check then refuses it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    return "unreadable";
  }
  SHA2_CTX ctx;
  SHA256Init(&ctx);
  // No more than the size the file tells: one still growing is read as it was.
  uint8_t buf[65536];
  off_t left = st.st_size;
  while (left > 0) {
    const ssize_t n = read(fd, buf, static_cast<size_t>(std::min<off_t>(left, sizeof buf)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    SHA256Update(&ctx, buf, static_cast<size_t>(n));
    left -= n;
  }
  close(fd);
  // A read error or a short file leaves bytes still to read, and the digest is then "unreadable"
  // rather than the hash of part of the file.
  return left == 0 ? hexOf(ctx) : std::string("unreadable");
}

}  // namespace blocksim
