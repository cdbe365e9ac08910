// SHA-256 digests (Debian's libmd) of texts and files, as 64 lowercase hex
// digits: what a study's provenance records of the program, plug-ins, model
// and data files its rows were made with.
#ifndef BLOCKSIM_DIGEST_H
#define BLOCKSIM_DIGEST_H

#include <string>

namespace blocksim {

std::string sha256Hex(const std::string& text);

// The digest of a regular file's bytes; "unreadable" for anything else (a
// pipe, a device or a file of /proc could keep the reader waiting or never
// end) and for a file that cannot be read: the runs report that themselves.
std::string fileDigest(const std::string& path);

// The build ID the linker wrote into an ELF program or library (its GNU
// build-id note, as hex digits): the identity of that build, read from the
// file's first 64 KiB without reading the rest. "" for a file without one.
std::string buildId(const std::string& path);

}  // namespace blocksim

#endif
