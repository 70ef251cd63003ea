// The store's files as the VFS beneath opens them, but for the index of the
// store's log (its -shm file), which is this layer's: SQLite's own clears it
// whenever a process opens the store alone, as every run of the tool does,
// and each run then rebuilt it by reading the whole log. It is kept instead
// while it still describes the log, and rebuilt only when it does not. Its
// locks are the bytes SQLite's own VFS locks, so both kinds of connection
// exclude each other.
#pragma once

#include <sqlite3.h>

namespace pelmora::registry {

// The size of a file of this layer over a file of the VFS beneath.
int indexed_file_size(const sqlite3_vfs* beneath);

// Opens name through the VFS beneath into file, a block of
// indexed_file_size bytes.
int open_indexed(sqlite3_vfs* beneath, const char* name, sqlite3_file* file, int flags, int* out_flags);

}  // namespace pelmora::registry
