// Named mutexes across the processes of one PC.
//
// Each handle is an open file in the PC's objects folder holding a shared
// flock: the kernel drops it when the handle closes or its process dies
// (SIGKILL included), so "does another handle exist anywhere" is "can a new
// descriptor take the lock exclusively". Creators serialise on one folder
// lock, so two of them never both see a fresh object. A file that no one
// holds is an object that no longer exists: creators and the PC's reboot
// remove such files under the same lock, so none is removed while another
// process is opening it.
//
// Ownership is a lock on the object file's first byte, held through a
// descriptor of the owning process's own (an open-file-description lock, so
// it is independent of the handles' flocks and dies with its process). The
// byte reads 1 while the mutex is owned: a waiter that finds 1 after taking
// the lock knows its owner died without releasing it, and gets it abandoned.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "handles.h"
#include "kernel32.h"
#include "named_objects.h"
#include "pelmora/pc.h"
#include "pelmora/host.h"

namespace {

struct Ownership {
    DWORD thread = 0;
    unsigned count = 0;
    unsigned handles = 0;
    int owner_fd = -1;  // holds the ownership lock of a named object
};

std::mutex owners_mutex;
// Per object name (or per anonymous object), this process's ownership.
std::map<std::string, Ownership>& owners() {
    static auto* map = new std::map<std::string, Ownership>;
    return *map;
}
unsigned anonymous_counter = 0;

constexpr const char* kObjectPrefix = "m_";

class MutexHandle : public pelmora::kernel::HandleObject {
public:
    MutexHandle(std::string key, std::string path, int fd) : key_(std::move(key)), path_(std::move(path)), fd_(fd) {}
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
    }
    const std::string& key() const { return key_; }
    // The object's file; empty for an anonymous mutex.
    const std::string& path() const { return path_; }

private:
    std::string key_;
    std::string path_;
    int fd_;
};

// The ownership lock on the first byte; blocking or not.
bool lock_ownership(int fd, bool wait) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0)
        if (errno != EINTR) return false;
    return true;
}

void mark_owned(int fd, bool owned) {
    char byte = owned ? 1 : 0;
    (void)!pwrite(fd, &byte, 1, 0);
}

bool marked_owned(int fd) {
    char byte = 0;
    return pread(fd, &byte, 1, 0) == 1 && byte == 1;
}

// The files of objects/ are opened as every file of the PC is: never
// through a link, only when they are the user's alone.
int open_object_file(const std::string& path, int flags) {
    std::string why;
    size_t slash = path.rfind('/');
    return pelmora::files::open_private(path.substr(0, slash), path.substr(slash + 1), flags, &why);
}

// A descriptor holding the ownership of the named object at path; -1 when
// it is not had within the time (*timed_out) or the file cannot be used.
int take_ownership(const std::string& path, DWORD milliseconds, bool* abandoned, bool* timed_out) {
    *timed_out = false;
    int fd = open_object_file(path, O_RDWR);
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
    mark_owned(fd, true);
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

// Removes the files in folder that no handle holds; the caller holds the
// creation lock, so no one is between opening a file and locking it.
void remove_unheld(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, kObjectPrefix, std::strlen(kObjectPrefix)) != 0) continue;
        int fd = openat(dirfd(dir), entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(dirfd(dir), entry->d_name, 0);
        close(fd);
    }
    closedir(dir);
}

int open_locked(const std::string& path, int operation) {
    int fd = open_object_file(path, O_RDWR | O_CREAT);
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

// Opens the named object; *created tells whether no other handle existed.
// A creator that asks for it owns the new object before anyone can open it.
int open_named(const std::string& name, bool initial_owner, bool* created, int* owner_fd, std::string* path_out,
               DWORD* error) {
    const std::string& pc = pelmora::pc::dir();
    if (pc.empty()) {
        *error = ERROR_PATH_NOT_FOUND;
        return -1;
    }
    std::string folder = pc + "/objects";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    int creation = open_locked(folder + "/.creation", LOCK_EX);
    if (creation < 0) {
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    remove_unheld(folder);
    std::string path = folder + "/" + file_name_for(name);
    int fd = open_object_file(path, O_RDWR | O_CREAT);
    if (fd >= 0) {
        *created = flock(fd, LOCK_EX | LOCK_NB) == 0;
        // Converting to shared is safe here: every opener holds the creation
        // lock, and closers only ever drop locks.
        if (flock(fd, LOCK_SH) != 0) {
            close(fd);
            fd = -1;
        }
    }
    if (fd >= 0 && *created) {
        // A new object: what an earlier one left in the file means nothing.
        mark_owned(fd, false);
        bool abandoned = false, timed_out = false;
        if (initial_owner && (*owner_fd = take_ownership(path, 0, &abandoned, &timed_out)) < 0) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) *error = ERROR_ACCESS_DENIED;
    *path_out = path;
    close(creation);
    return fd;
}

}  // namespace

namespace pelmora::kernel {

void remove_unheld_objects() {
    const std::string& pc = pelmora::pc::dir();
    if (pc.empty()) return;
    std::string folder = pc + "/objects";
    int creation = open_locked(folder + "/.creation", LOCK_EX);
    if (creation < 0) return;
    remove_unheld(folder);
    close(creation);
}

}  // namespace pelmora::kernel

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name) {
    (void)attributes;
    std::string key, path;
    int fd = -1, owner_fd = -1;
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
        fd = open_named(object, initial_owner, &created, &owner_fd, &path, &error);
        if (fd < 0) {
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
        Ownership& own = owners()[key];
        ++own.handles;
        if (created && initial_owner) {
            own.thread = GetCurrentThreadId();
            own.count = 1;
            own.owner_fd = owner_fd;
        }
    }
    HANDLE handle = pelmora::kernel::add_handle(std::make_unique<MutexHandle>(key, path, fd));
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
            mark_owned(it->second.owner_fd, false);
            close(it->second.owner_fd);
            it->second.owner_fd = -1;
        }
    }
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    std::string key, path;
    bool is_mutex = false;
    pelmora::kernel::with_handle(object, [&](pelmora::kernel::HandleObject& handle_object) {
        if (auto* m = dynamic_cast<MutexHandle*>(&handle_object)) {
            is_mutex = true;
            key = m->key();
            path = m->path();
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
            Ownership& own = owners()[key];
            if (own.count > 0 && own.thread == me) {  // owned already: once more
                ++own.count;
                return WAIT_OBJECT_0;
            }
            // An anonymous mutex lives in this process alone.
            if (path.empty() && own.count == 0) {
                own.thread = me;
                own.count = 1;
                return WAIT_OBJECT_0;
            }
        }
        if (!path.empty()) break;
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool abandoned = false, timed_out = false;
    int fd = take_ownership(path, milliseconds, &abandoned, &timed_out);
    if (fd < 0) {
        if (timed_out) return WAIT_TIMEOUT;
        SetLastError(ERROR_ACCESS_DENIED);
        return WAIT_FAILED;
    }
    std::lock_guard<std::mutex> guard(owners_mutex);
    Ownership& own = owners()[key];
    own.thread = me;
    own.count = 1;
    own.owner_fd = fd;
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}
