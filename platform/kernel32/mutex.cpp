// Named mutexes across the processes of one PC.
//
// Each handle is an open file in the PC's objects folder holding a shared
// flock: the kernel drops it when the handle closes or its process dies
// (SIGKILL included), so "does another handle exist anywhere" is "can a new
// descriptor take the lock exclusively". Creators serialise on one folder
// lock, so two of them never both see a fresh object. A file that no one
// holds is an object that no longer exists: a process's first creation and
// the PC's reboot remove such files under the same lock, so none is removed
// while another process is opening it.
//
// Ownership is a lock on the object file's first byte, held through a
// descriptor of the owning thread's own (an open-file-description lock, so
// it is independent of the handles' flocks): the kernel lets it go when the
// owner's process dies, and this process lets it go when the owning thread
// ends. The file is one byte long while the mutex is owned, empty otherwise:
// a waiter that finds it one byte long after taking the lock knows its owner
// ended without releasing it, and gets it abandoned. The mark is the file's
// size, not a byte in it, so an object's file never holds a block of the
// disk: marking needs no room that a full disk no longer has, and removing
// the file frees none, which a disk mounted with discard would wait for.
// Where it cannot be marked all the same, the wait fails rather than hand
// out an ownership that could not be known abandoned.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "handles.h"
#include "kernel32.h"
#include "named_objects.h"
#include "pc_files.h"
#include "pelmora/host.h"
#include "pelmora/pc_folder.h"

namespace {

struct Ownership {
    DWORD thread = 0;
    unsigned count = 0;
    unsigned handles = 0;
    int owner_fd = -1;       // holds the ownership lock of a named object
    bool abandoned = false;  // an anonymous object whose owning thread ended
};

std::mutex owners_mutex;
// Per object name (or per anonymous object), this process's ownership.
std::map<std::string, Ownership>& owners() {
    static auto* map = new std::map<std::string, Ownership>;
    return *map;
}
unsigned anonymous_counter = 0;

constexpr const char* kObjectPrefix = "m_";
constexpr const char* kCreationLock = ".creation";

// The PC's objects folder, held open; -1 with *error set when it cannot be had.
int open_objects(std::string* path, DWORD* error) {
    int pc = pelmora::pc::dir_fd();
    if (pc < 0) {
        *error = ERROR_PATH_NOT_FOUND;
        return -1;
    }
    std::string why;
    *path = pelmora::pc::dir() + "/objects";
    int fd = pelmora::files::open_private_folder(pc, pelmora::pc::dir(), "objects", &why);
    if (fd < 0) *error = pelmora::pc::win32_from_errno(errno);
    return fd;
}

class MutexHandle : public pelmora::kernel::HandleObject {
public:
    MutexHandle(std::string key, int folder_fd, std::string folder, std::string file, int fd)
        : key_(std::move(key)), folder_fd_(folder_fd), folder_(std::move(folder)), file_(std::move(file)), fd_(fd) {}
    ~MutexHandle() override {
        {
            std::lock_guard<std::mutex> guard(owners_mutex);
            auto it = owners().find(key_);
            if (it != owners().end() && --it->second.handles == 0) {
                // Closed while owned: the others find it abandoned.
                if (it->second.owner_fd >= 0) close(it->second.owner_fd);
                owners().erase(it);
            }
        }
        if (fd_ >= 0) close(fd_);
        if (folder_fd_ >= 0) close(folder_fd_);
    }
    const std::string& key() const { return key_; }
    bool named() const { return fd_ >= 0; }
    // Another descriptor of the object's file, for an ownership of its own.
    int reopen() const;

private:
    std::string key_;
    int folder_fd_;
    std::string folder_;
    std::string file_;
    int fd_;
};

// Another descriptor of the object file that object_fd holds, opened anew
// in its folder; -1 with errno set when the name no longer is that file.
int reopen_object(int folder_fd, const std::string& folder, const std::string& file, int object_fd) {
    std::string why;
    int fd = pelmora::files::open_private(folder_fd, folder, file, O_RDWR, &why);
    struct stat mine, opened;
    if (fd >= 0 && (fstat(object_fd, &mine) != 0 || fstat(fd, &opened) != 0 || mine.st_dev != opened.st_dev ||
                    mine.st_ino != opened.st_ino)) {
        close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

int MutexHandle::reopen() const { return reopen_object(folder_fd_, folder_, file_, fd_); }

// The ownership lock on the first byte; blocking or not.
bool lock_ownership(int fd, bool wait) { return pelmora::files::lock_range(fd, F_WRLCK, 0, 1, wait); }

bool mark_owned(int fd, bool owned) {
    int result;
    while ((result = ftruncate(fd, owned ? 1 : 0)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

bool marked_owned(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_size != 0;
}

// Gives up this process's ownerships held by thread, as its end does: a
// named object's next owner finds the byte still marked, an anonymous one's
// the flag.
void abandon_owned_by(DWORD thread) {
    std::lock_guard<std::mutex> guard(owners_mutex);
    for (auto& [key, own] : owners()) {
        if (own.count == 0 || own.thread != thread) continue;
        if (own.owner_fd >= 0) close(own.owner_fd);
        else own.abandoned = true;
        own.owner_fd = -1;
        own.count = 0;
        own.thread = 0;
    }
}

// Becomes the owner in this process's books; the thread's end abandons it.
void own(Ownership& own, DWORD thread, int owner_fd) {
    struct ThreadEnd {
        DWORD thread = GetCurrentThreadId();
        ~ThreadEnd() { abandon_owned_by(thread); }
    };
    static thread_local ThreadEnd end;
    (void)end;
    own.thread = thread;
    own.count = 1;
    own.owner_fd = owner_fd;
}

// Makes fd, a descriptor of a named object's own, hold its ownership; -1
// (fd closed) when it is not had within the time (*timed_out) or cannot be
// marked (errno).
int take_ownership(int fd, DWORD milliseconds, bool* abandoned, bool* timed_out) {
    *timed_out = false;
    if (fd < 0) return -1;
    bool taken = lock_ownership(fd, milliseconds == INFINITE);
    if (!taken && milliseconds != INFINITE) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!taken && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            taken = lock_ownership(fd, false);
        }
    }
    if (!taken) {
        *timed_out = errno == EAGAIN || errno == EACCES;
        close(fd);
        return -1;
    }
    *abandoned = marked_owned(fd);
    if (!mark_owned(fd, true)) {
        int saved = errno;
        close(fd);  // lets go of the lock, the byte as it was
        errno = saved;
        return -1;
    }
    return fd;
}

// Object names are case-sensitive and may hold any character but the
// backslash; the file name keeps them apart byte for byte.
std::string file_name_for(const std::string& name) {
    static const char* hex = "0123456789abcdef";
    std::string out = kObjectPrefix;
    for (unsigned char c : name) {
        if (isalnum(c) || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out.size() > 200) {
        // Too long for a file name: keep a prefix and two independent hashes.
        uint64_t a = 1469598103934665603ULL, b = 1099511628211ULL * 31;
        for (unsigned char c : name) {
            a = (a ^ c) * 1099511628211ULL;
            b = (b + c) * 6364136223846793005ULL + 1442695040888963407ULL;
        }
        char tail[40];
        std::snprintf(tail, sizeof tail, "~%016llx%016llx", static_cast<unsigned long long>(a),
                      static_cast<unsigned long long>(b));
        out = out.substr(0, 160) + tail;
    }
    return out;
}

// Removes the files in the folder that no handle holds; the caller holds the
// creation lock, so no one is between opening a file and locking it. Only
// files that pass the PC's checks are touched: a link or a second name of
// another file is never unlinked.
void remove_unheld(int folder_fd, const std::string& folder) {
    int listed = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed < 0 ? nullptr : fdopendir(listed);
    if (!dir) {
        if (listed >= 0) close(listed);
        return;
    }
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, kObjectPrefix, std::strlen(kObjectPrefix)) != 0) continue;
        std::string why;
        int fd = pelmora::files::open_private(dirfd(dir), folder, entry->d_name, O_RDWR, &why);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(dirfd(dir), entry->d_name, 0);
        close(fd);
    }
    closedir(dir);
}

// Whether this process creates in the folder for the first time. A file left
// behind is only litter, never mistaken for a live object (its creator finds
// it unheld and lays it out afresh), so one sweep a process and folder keeps
// the folder small without a scan on every create.
bool first_creation_here(const std::string& folder) {
    static std::mutex swept_mutex;
    static auto* swept = new std::set<std::string>;
    std::lock_guard<std::mutex> guard(swept_mutex);
    return swept->insert(folder).second;
}

int open_locked(int folder_fd, const std::string& folder, const char* name, int operation) {
    std::string why;
    int fd = pelmora::files::open_private(folder_fd, folder, name, O_RDWR | O_CREAT, &why);
    if (fd < 0) return -1;
    while (flock(fd, operation) != 0) {
        if (errno != EINTR) {
            int saved = errno;
            close(fd);
            errno = saved;
            return -1;
        }
    }
    return fd;
}

// A fresh object's file: unmarked, whatever an object of the name that no
// one holds any more left in it.
bool lay_out(int fd) { return mark_owned(fd, false); }

// Opens the named object in the objects folder; *created tells whether no
// other handle existed. A creator that asks for it owns the new object
// before anyone can open it. -1 with *error set otherwise.
int open_named(int folder_fd, const std::string& folder, const std::string& file, bool initial_owner, bool* created,
               int* owner_fd, DWORD* error) {
    auto failed = [&](int fd) {
        *error = pelmora::pc::win32_from_errno(errno);
        if (fd >= 0) close(fd);
        return -1;
    };
    int creation = open_locked(folder_fd, folder, kCreationLock, LOCK_EX);
    if (creation < 0) return failed(-1);
    if (first_creation_here(folder)) remove_unheld(folder_fd, folder);
    std::string why;
    int fd = pelmora::files::open_private(folder_fd, folder, file, O_RDWR | O_CREAT, &why);
    if (fd >= 0) {
        *created = flock(fd, LOCK_EX | LOCK_NB) == 0;
        // Converting to shared is safe here: every opener holds the creation
        // lock, and closers only ever drop locks.
        if (flock(fd, LOCK_SH) != 0 || (*created && !lay_out(fd))) fd = failed(fd);
    } else {
        failed(-1);
    }
    if (fd >= 0 && *created && initial_owner) {
        bool abandoned = false, timed_out = false;
        *owner_fd = take_ownership(reopen_object(folder_fd, folder, file, fd), 0, &abandoned, &timed_out);
        if (*owner_fd < 0) fd = failed(fd);
    }
    close(creation);
    return fd;
}

}  // namespace

namespace pelmora::kernel {

void remove_unheld_objects() {
    std::string folder;
    DWORD error;
    int folder_fd = open_objects(&folder, &error);
    if (folder_fd < 0) return;
    int creation = open_locked(folder_fd, folder, kCreationLock, LOCK_EX);
    if (creation >= 0) {
        remove_unheld(folder_fd, folder);
        close(creation);
    }
    close(folder_fd);
}

}  // namespace pelmora::kernel

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name) {
    (void)attributes;
    std::string key, folder, file;
    int folder_fd = -1, fd = -1, owner_fd = -1;
    bool created = true;
    if (name && *name) {
        std::string object = name;
        if (object.size() > MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return nullptr;
        }
        // One session: the local namespace is the session's own.
        if (object.rfind("Local\\", 0) == 0) object.erase(0, 6);
        else if (object.rfind("Global\\", 0) == 0) object = "Global%" + object.substr(7);
        if (object.find('\\') != std::string::npos) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return nullptr;
        }
        DWORD error = ERROR_SUCCESS;
        folder_fd = open_objects(&folder, &error);
        file = file_name_for(object);
        if (folder_fd >= 0) fd = open_named(folder_fd, folder, file, initial_owner, &created, &owner_fd, &error);
        if (fd < 0) {
            if (folder_fd >= 0) close(folder_fd);
            SetLastError(error);
            return nullptr;
        }
        key = "n:" + object;
    } else {
        std::lock_guard<std::mutex> guard(owners_mutex);
        key = "a:" + std::to_string(++anonymous_counter);
    }
    {
        std::lock_guard<std::mutex> guard(owners_mutex);
        Ownership& entry = owners()[key];
        ++entry.handles;
        if (created && initial_owner) own(entry, GetCurrentThreadId(), owner_fd);
    }
    HANDLE handle = pelmora::kernel::add_handle(std::make_unique<MutexHandle>(key, folder_fd, folder, file, fd));
    SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return handle;
}

BOOL WINAPI ReleaseMutex(HANDLE mutex) {
    std::string key;
    bool is_mutex = false;
    pelmora::kernel::with_handle(mutex, [&](pelmora::kernel::HandleObject& object) {
        if (auto* m = dynamic_cast<MutexHandle*>(&object)) {
            is_mutex = true;
            key = m->key();
        }
    });
    if (!is_mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(owners_mutex);
    auto it = owners().find(key);
    if (it == owners().end() || it->second.count == 0 || it->second.thread != GetCurrentThreadId()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--it->second.count == 0) {
        it->second.thread = 0;
        if (it->second.owner_fd >= 0) {
            // Should unmarking fail, the next owner is told abandoned, never
            // wrongly owned.
            mark_owned(it->second.owner_fd, false);
            close(it->second.owner_fd);
            it->second.owner_fd = -1;
        }
    }
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    std::string key;
    bool is_mutex = false, named = false;
    pelmora::kernel::with_handle(object, [&](pelmora::kernel::HandleObject& handle_object) {
        if (auto* m = dynamic_cast<MutexHandle*>(&handle_object)) {
            is_mutex = true;
            key = m->key();
            named = m->named();
        }
    });
    if (!is_mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    DWORD me = GetCurrentThreadId();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (true) {
        {
            std::lock_guard<std::mutex> guard(owners_mutex);
            Ownership& entry = owners()[key];
            if (entry.count > 0 && entry.thread == me) {  // owned already: once more
                ++entry.count;
                return WAIT_OBJECT_0;
            }
            // An anonymous mutex lives in this process alone.
            if (!named && entry.count == 0) {
                bool abandoned = entry.abandoned;
                entry.abandoned = false;
                own(entry, me, -1);
                return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
            }
        }
        if (named) break;
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int fd = -1;
    pelmora::kernel::with_handle(object, [&](pelmora::kernel::HandleObject& handle_object) {
        if (auto* m = dynamic_cast<MutexHandle*>(&handle_object)) fd = m->reopen();
    });
    bool abandoned = false, timed_out = false;
    fd = take_ownership(fd, milliseconds, &abandoned, &timed_out);
    if (fd < 0) {
        if (timed_out) return WAIT_TIMEOUT;
        SetLastError(pelmora::pc::win32_from_errno(errno));
        return WAIT_FAILED;
    }
    std::lock_guard<std::mutex> guard(owners_mutex);
    own(owners()[key], me, fd);
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}
