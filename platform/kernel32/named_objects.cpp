// The PC's named objects: a file each in the PC's objects folder.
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
// descriptor of its own (an open-file-description lock, so it is
// independent of the handles' flocks): the kernel lets it go when the
// owner's process dies. The file is one byte long while the object is
// owned, empty otherwise: a waiter that finds it one byte long after taking
// the lock knows its owner ended without releasing it, and gets it
// abandoned. The mark is the file's size, not a byte in it, so an object's
// file never holds a block of the disk: marking needs no room that a full
// disk no longer has, and removing the file frees none, which a disk
// mounted with discard would wait for. Where it cannot be marked all the
// same, the wait fails rather than hand out an ownership that could not be
// known abandoned.
#include "named_objects.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "kernel32.h"
#include "pc_files.h"
#include "pelmora/host.h"
#include "pelmora/pc_folder.h"
#include "pelmora/waits.h"

namespace pelmora::kernel {
namespace {

constexpr const char* kObjectPrefix = "m_";
constexpr const char* kCreationLock = ".creation";

// The ownership lock on the first byte; blocking or not.
bool lock_ownership(int fd, bool wait) { return pelmora::files::lock_range(fd, F_WRLCK, 0, 1, wait); }

bool marked_owned(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_size != 0;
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
    // A thread whose waits are bounded looks again in short steps: the
    // holder may be a process stopped while it created an object.
    bool bounded = pelmora::waits::bounded();
    auto started = pelmora::waits::Clock::now();
    while (flock(fd, operation | (bounded ? LOCK_NB : 0)) != 0) {
        bool again = errno == EINTR ||
                     (bounded && errno == EWOULDBLOCK && !pelmora::waits::must_end(pelmora::waits::Clock::now() - started));
        if (!again) {
            int saved = errno;
            close(fd);
            errno = saved == EWOULDBLOCK ? ETIMEDOUT : saved;
            return -1;
        }
        if (bounded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return fd;
}

// A fresh object's file: unmarked, whatever an object of the name that no
// one holds any more left in it.
bool lay_out(int fd) { return mark_owned(fd, false); }

}  // namespace

int open_objects(std::string* path, DWORD* error) {
    int pc = pelmora::pc::dir_fd();
    if (pc < 0) {
        // A PC closed to this process (its user changed) is one it may not touch.
        *error = pelmora::pc::folder_let_go() ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
        return -1;
    }
    std::string why;
    *path = pelmora::pc::dir() + "/objects";
    int fd = pelmora::files::open_private_folder(pc, pelmora::pc::dir(), "objects", &why);
    if (fd < 0) *error = pelmora::pc::win32_from_errno(errno);
    return fd;
}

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
    // Something planted at the object's name since the PC was checked: the
    // user learns what, and what to do, besides the code.
    if (fd < 0 && errno == EACCES && !why.empty()) {
        int saved = errno;
        pelmora::pc::report_unusable(why);
        errno = saved;
    }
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

bool mark_owned(int fd, bool owned) {
    int result;
    while ((result = ftruncate(fd, owned ? 1 : 0)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

int take_ownership(int fd, DWORD milliseconds, bool* abandoned, bool* timed_out) {
    *timed_out = false;
    if (fd < 0) return -1;
    // Without end only where the thread's waits are not bounded; a bounded
    // one ends within its bound as a wait that timed out.
    bool bounded = pelmora::waits::bounded();
    bool taken = lock_ownership(fd, milliseconds == INFINITE && !bounded);
    if (!taken && (milliseconds != INFINITE || bounded)) {
        auto started = std::chrono::steady_clock::now();
        auto deadline = milliseconds == INFINITE ? std::chrono::steady_clock::time_point::max()
                                                 : started + std::chrono::milliseconds(milliseconds);
        while (!taken && std::chrono::steady_clock::now() < deadline &&
               !pelmora::waits::must_end(std::chrono::steady_clock::now() - started)) {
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
