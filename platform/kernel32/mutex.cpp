// Mutexes across the processes of one PC: a named one is a file of the
// PC's objects (named_objects.cpp), an anonymous one lives in its process.
// This process's books say which of its threads owns which mutex, and how
// often: the ownership of a named object is held through a descriptor of
// the owning thread's own, which this process lets go when that thread
// ends, so the next owner finds it abandoned.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "handles.h"
#include "kernel32.h"
#include "named_objects.h"
#include "pc_files.h"

using pelmora::kernel::file_name_for;
using pelmora::kernel::mark_owned;
using pelmora::kernel::open_named;
using pelmora::kernel::open_objects;
using pelmora::kernel::reopen_object;
using pelmora::kernel::take_ownership;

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
    void let_go_of_folder() {
        if (folder_fd_ >= 0) close(folder_fd_);
        folder_fd_ = -1;
    }
    // Another descriptor of the object's file, for an ownership of its own.
    int reopen() const;

private:
    std::string key_;
    int folder_fd_;
    std::string folder_;
    std::string file_;
    int fd_;
};

int MutexHandle::reopen() const {
    if (folder_fd_ < 0) {
        errno = EACCES;
        return -1;
    }
    return reopen_object(folder_fd_, folder_, file_, fd_);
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

}  // namespace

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

namespace pelmora::kernel {

void let_go_of_object_folders() {
    for_each_handle([](HandleObject& object) {
        if (auto* mutex = dynamic_cast<MutexHandle*>(&object)) mutex->let_go_of_folder();
    });
}

}  // namespace pelmora::kernel
