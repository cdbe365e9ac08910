// What a block may write during `blocksim run`. A model may come from
// someone else and names the files its blocks write (sinkdump's first
// parameter), so the host holds those writes to rules, checked twice: when
// the model is read (a mistake naming the block and the line) and at the
// open itself, which the host takes over from the plug-ins (the guarantee:
// the folders on the way may change between the two).
//
// A block may write a file only
// - inside the folder the run started in: no absolute name, no ".." that
//   climbs out of it (both lifted by --allow-outside-writes);
// - never through a symbolic link, on the way or at the end (also with
//   --allow-outside-writes: a link could lead to any of the files below);
// - never under a name with a part that starts with a dot (".git/config",
//   ".envrc", "../.bashrc"; "." and ".." are the folders themselves);
// - only a file the run creates, or one the user named with --overwrite:
//   an existing file is not replaced (a Makefile, a script, the model);
// - in folders that exist: blocks make no folders.
#ifndef BLOCKSIM_BLOCKWRITES_H
#define BLOCKSIM_BLOCKWRITES_H

#include <string>
#include <vector>

namespace blocksim {

struct WriteRules {
  bool anywhere = false;               // --allow-outside-writes
  std::vector<std::string> overwrite;  // --overwrite FILE: existing files blocks may replace
};

// Why a block may not write the file `name` (as it opens it: from the
// current folder), or "" when it may. The reason reads on from "would write
// 'NAME', ".
std::string whyNotWritable(const std::string& name, const WriteRules& rules);

// While one lives, every fopen made by a plug-in's code that may write a
// file (any mode but "r") goes through the rules from the folder that was
// current when it was made; other opens (the host's own, a mode "r") go on
// to the C library's fopen. A refused open gives NULL with errno set (ELOOP
// for a link, EEXIST for an existing file, ENOENT for a missing folder,
// EACCES for a name outside the folder or with a dot part) and leaves the
// reason as a warning of the calling block, which the run reports with the
// block's name before the block's own message.
class BlockWriteGuard {
 public:
  explicit BlockWriteGuard(const WriteRules& rules);
  ~BlockWriteGuard();
  BlockWriteGuard(const BlockWriteGuard&) = delete;
  BlockWriteGuard& operator=(const BlockWriteGuard&) = delete;

  struct State;

 private:
  State* state_;
  State* previous_;
};

}  // namespace blocksim

#endif
