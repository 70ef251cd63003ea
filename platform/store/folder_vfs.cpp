#include "folder_vfs.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "log_index.h"

namespace pelmora::registry {
namespace {

struct FolderVfs {
    sqlite3_vfs vfs;  // first, so that SQLite's pointer is this one's
    sqlite3_vfs* beneath;
    std::string name;
};

// An absolute name stays as it is given: the kernel follows the folder's
// descriptor in it when the file is opened.
int full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    if (name[0] != '/') {
        sqlite3_vfs* beneath = reinterpret_cast<FolderVfs*>(vfs)->beneath;
        return beneath->xFullPathname(beneath, name, size, out);
    }
    size_t length = std::strlen(name);
    if (length >= static_cast<size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

int open_file(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    return open_indexed(reinterpret_cast<FolderVfs*>(vfs)->beneath, name, file, flags, out_flags);
}

}  // namespace

const char* folder_vfs() {
    static std::mutex mutex;
    // One over each VFS beneath, made once and never freed: SQLite keeps
    // pointers to a VFS while it is registered.
    static auto* made = new std::map<sqlite3_vfs*, FolderVfs*>;
    std::lock_guard<std::mutex> guard(mutex);
    sqlite3_vfs* beneath = sqlite3_vfs_find(nullptr);
    if (!beneath) return nullptr;
    auto it = made->find(beneath);
    if (it != made->end()) return it->second->vfs.zName;
    // The methods of the VFS beneath find their own data through the struct
    // they are given (pAppData), so they work on a copy of it.
    auto* folder = new FolderVfs{*beneath, beneath, "pelmora-pc-folder-" + std::to_string(made->size())};
    folder->vfs.zName = folder->name.c_str();
    folder->vfs.xFullPathname = full_pathname;
    folder->vfs.szOsFile = indexed_file_size(beneath);
    folder->vfs.xOpen = open_file;
    folder->vfs.pNext = nullptr;
    if (sqlite3_vfs_register(&folder->vfs, 0) != SQLITE_OK) {
        delete folder;
        return nullptr;
    }
    made->emplace(beneath, folder);
    return folder->vfs.zName;
}

}  // namespace pelmora::registry
