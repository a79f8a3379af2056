#pragma once

// Removing directory trees without following symbolic links.
namespace krt::base {

// Removes the entry `name` of the directory open as `directory_fd`: a directory with
// everything in it, any other entry by itself. A symbolic link is removed, never what it points
// to. Entries that cannot be removed are skipped and the rest goes on. Returns whether `name`
// is gone.
bool remove_tree(int directory_fd, const char* name);

}  // namespace krt::base
