// The store's files named through the PC folder held open, never by its
// path: /proc/self/fd/N/registry.db, where N is the folder's descriptor.
// SQLite's own VFS resolves every link in a name to text before it opens it,
// which would send it back to the folder's path; this one keeps such names
// as they are given, keeps the index of the store's log (log_index.h), and
// leaves the rest to the VFS beneath it.
#pragma once

#include <sqlite3.h>

namespace pelmora::registry {

// The VFS to open the store with, over SQLite's default one of the moment.
const char* folder_vfs();

}  // namespace pelmora::registry
