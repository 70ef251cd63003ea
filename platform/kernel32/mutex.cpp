// Named mutexes across the processes of one PC.
//
// Each handle is an open file in the PC's objects folder holding a shared
// flock: the kernel drops it when the handle closes or its process dies
// (SIGKILL included), so "does another handle exist anywhere" is "can a new
// descriptor take the lock exclusively". Creators serialise on one folder
// lock, so two of them never both see a fresh object.
//
// Only the creating thread can own a mutex here (there is no wait function),
// so ownership is kept in the owning process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "handles.h"
#include "kernel32.h"
#include "pelmora/pc.h"

namespace {

struct Ownership {
    DWORD thread = 0;
    unsigned count = 0;
    unsigned handles = 0;
};

std::mutex owners_mutex;
// Per object name (or per anonymous object), this process's ownership.
std::map<std::string, Ownership>& owners() {
    static auto* map = new std::map<std::string, Ownership>;
    return *map;
}
unsigned anonymous_counter = 0;

class MutexHandle : public pelmora::kernel::HandleObject {
public:
    MutexHandle(std::string key, int fd) : key_(std::move(key)), fd_(fd) {}
    ~MutexHandle() override {
        {
            std::lock_guard<std::mutex> guard(owners_mutex);
            auto it = owners().find(key_);
            if (it != owners().end() && --it->second.handles == 0) owners().erase(it);
        }
        if (fd_ >= 0) close(fd_);
    }
    const std::string& key() const { return key_; }

private:
    std::string key_;
    int fd_;
};

// Object names are case-sensitive and may hold any character but the
// backslash; the file name keeps them apart byte for byte.
std::string file_name_for(const std::string& name) {
    static const char* hex = "0123456789abcdef";
    std::string out = "m_";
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

int open_locked(const std::string& path, int operation) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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
int open_named(const std::string& name, bool* created, DWORD* error) {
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
    std::string path = folder + "/" + file_name_for(name);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        *created = flock(fd, LOCK_EX | LOCK_NB) == 0;
        // Converting to shared is safe here: every opener holds the creation
        // lock, and closers only ever drop locks.
        if (flock(fd, LOCK_SH) != 0) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) *error = ERROR_ACCESS_DENIED;
    close(creation);
    return fd;
}

}  // namespace

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name) {
    (void)attributes;
    std::string key;
    int fd = -1;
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
        fd = open_named(object, &created, &error);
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
        }
    }
    HANDLE handle = pelmora::kernel::add_handle(std::make_unique<MutexHandle>(key, fd));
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
    if (--it->second.count == 0) it->second.thread = 0;
    return TRUE;
}
