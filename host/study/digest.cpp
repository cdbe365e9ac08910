#include "digest.h"

#include <errno.h>
#include <fcntl.h>
#include <sha2.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace blocksim {

namespace {

std::string hexOf(SHA2_CTX& ctx) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256Final(digest, &ctx);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

std::string sha256Hex(const std::string& text) {
  SHA2_CTX ctx;
  SHA256Init(&ctx);
  SHA256Update(&ctx, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return hexOf(ctx);
}

std::string fileDigest(const std::string& path) {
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
  return left == 0 ? hexOf(ctx) : std::string("unreadable");
}

}  // namespace blocksim
