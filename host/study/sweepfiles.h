// The files and folders of a sweep: its results folder, the points'
// scratch folders, the table and kept rows (written whole or not at all),
// and what the point runs read back (bounded). Nothing here reports: each
// says whether it worked, and the caller says what failed.
#ifndef BLOCKSIM_SWEEPFILES_H
#define BLOCKSIM_SWEEPFILES_H

#include <stddef.h>

#include <iosfwd>
#include <string>

namespace blocksim {

// This program's own path ("" when it cannot be told).
std::string selfPath();
// The plug-ins built beside a program: ../plugins from its folder ("plugins"
// when the program's path is not known). The plug-in folder of every command
// without --plugin-dir, that of this program.
std::string pluginsBeside(const std::string& program);
// The path resolved through links, or as given when it does not exist.
std::string absolute(const std::string& path);

// The folder and its missing parents, made with mkdir alone: a failed
// allocation is an exception, never a folder said to be missing.
bool makeDir(const std::string& path);
// Removes a folder and what is in it (nothing allocated here: this runs
// while a sweep unwinds from a failed allocation too).
void removeTree(const std::string& path);

// Written beside its place and renamed into it, so that a reader never sees
// half a file.
bool writeFile(const std::string& path, const std::string& text);
// At most `limit` bytes of a regular file; false for anything else (a FIFO
// is opened without blocking and refused).
bool readFile(const std::string& path, std::string& text, size_t limit);

// Standard output after a text that must reach it (a count, a script):
// ExitOk, or ExitOutputFailed said on err.
int flushed(std::ostream& out, std::ostream& err);

}  // namespace blocksim

#endif
