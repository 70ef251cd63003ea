#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "pelmora/host.h"

namespace pelmora::files {
namespace {

std::string fail(std::string* why, const std::string& text, int error) {
    *why = text;
    errno = error;
    return text;
}


// Checks what fd holds; closes it and gives -1 when it is not to be trusted.
int checked(int fd, const std::string& path, bool folder, std::string* why) {
    struct stat st;
    bool mounted = false;
    std::string problem = !entry_status(fd, "", &st, &mounted) ? path + ": " + std::strerror(errno)
                                                               : entry_problem(path, st, folder);
    if (problem.empty() && mounted) problem = mounted_problem(path);
    if (problem.empty()) return fd;
    close(fd);
    fail(why, problem, EACCES);
    return -1;
}

std::string open_problem(int folder_fd, const std::string& folder, const std::string& name, int error) {
    std::string path = folder + "/" + name;
    if (error == ELOOP) return path + ": a symbolic link, which the PC never follows";
    return path + ": " + std::strerror(error) + not_writable_fix(folder_fd, folder, name, error);
}

}  // namespace

std::string not_writable_fix(int folder_fd, const std::string& folder, const std::string& name, int error) {
    if (error == EROFS) return ": the disk is mounted read-only; mount it read-write, or use a PC folder elsewhere (PELMORA_PC_DIR)";
    if (error != EACCES && error != EPERM) return "";
    std::string path = folder + "/" + name;
    struct stat st;
    if (fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == geteuid() &&
        (st.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR) && !S_ISDIR(st.st_mode))
        return " (mode " + mode_text(st.st_mode) + "): chmod u+rw " + path;
    if (fstat(folder_fd, &st) != 0) return "";
    if (st.st_uid != geteuid())
        return ": " + folder + " is not yours to write in; use a PC folder elsewhere (PELMORA_PC_DIR)";
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        return ": " + folder + " is read-only to you (mode " + mode_text(st.st_mode) + "): chmod u+rwx " + folder;
    return "";
}

bool entry_status(int folder_fd, const std::string& name, struct stat* st, bool* mounted) {
    struct statx sx;
    int flags = name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    if (statx(folder_fd, name.c_str(), flags, STATX_BASIC_STATS, &sx) != 0) return false;
    *st = {};
    st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st->st_ino = sx.stx_ino;
    st->st_mode = sx.stx_mode;
    st->st_nlink = sx.stx_nlink;
    st->st_uid = sx.stx_uid;
    st->st_gid = sx.stx_gid;
    st->st_size = static_cast<off_t>(sx.stx_size);
    *mounted = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return true;
}

std::string mounted_problem(const std::string& path) {
    return path + " has another file or folder mounted on it, which the PC never uses: unmount it";
}

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string entry_problem(const std::string& path, const struct stat& st, bool folder) {
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link, which the PC never follows: remove it";
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))
            return path + (folder ? " is not a folder" : " is a folder where a file belongs") + ": remove it";
        return path + " is a device, pipe or socket, which the PC never opens: remove it";
    }
    if (st.st_uid != geteuid())
        return path + " belongs to user " + std::to_string(st.st_uid) + ", not to you (user " +
               std::to_string(geteuid()) + "): use a PC folder of your own (" + folder_setting() + ")";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return path + " can be written by others (mode " + mode_text(st.st_mode) + "): chmod go-w " + path;
    // Written through, a second name would change another file of the user's.
    // None left is a file another process is removing meanwhile (SQLite's
    // journal), which changes no other file.
    if (!folder && st.st_nlink > 1)
        return path + " is also another file (it has " + std::to_string(st.st_nlink) +
               " hard links), which the PC never writes: remove it";
    return {};
}

int open_private(int folder_fd, const std::string& folder, const std::string& name, int flags, std::string* why) {
    std::string path = folder + "/" + name;
    // A device or pipe planted under the name is refused before it is opened.
    struct stat st;
    if (fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        fail(why, entry_problem(path, st, false), EACCES);
        return -1;
    }
    // No link is followed, and what was swapped in meanwhile does not block
    // the open; the check on the descriptor refuses it straight after.
    int fd = openat(folder_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        int saved = errno;
        fail(why, open_problem(folder_fd, folder, name, saved), saved);
        return -1;
    }
    if (checked(fd, path, false, why) < 0) return -1;
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int open_private_folder(int folder_fd, const std::string& folder, const std::string& name, std::string* why) {
    std::string path = folder + "/" + name;
    if (mkdirat(folder_fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
        int saved = errno;
        fail(why, open_problem(folder_fd, folder, name, saved), saved);
        return -1;
    }
    int fd = openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int saved = errno;
        struct stat st;
        if (fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            fail(why, entry_problem(path, st, true), EACCES);
        else
            fail(why, open_problem(folder_fd, folder, name, saved), saved);
        return -1;
    }
    return checked(fd, path, true, why);
}

bool reserve(int fd, const std::string& path, uint64_t size, std::string* why) {
    struct stat st;
    struct statfs disk;
    if (fstat(fd, &st) == 0 && st.st_size == 0 && fstatfs(fd, &disk) == 0 && disk.f_type == BTRFS_SUPER_MAGIC) {
        // Only an empty file can be made NOCOW; one that cannot is still
        // guarded where it is mapped.
        int attributes = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0 && !(attributes & FS_NOCOW_FL)) {
            attributes |= FS_NOCOW_FL;
            (void)ioctl(fd, FS_IOC_SETFLAGS, &attributes);
        }
    }
    int error = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error == 0) return true;
    fail(why, path + ": " + std::strerror(error), error);
    return false;
}

bool lock_range(int fd, short type, off_t start, off_t length, bool wait) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0)
        if (errno != EINTR) return false;
    return true;
}

std::string read_kernel_file(const char* path) {
    std::string text;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return text;
}

std::string host_boot_id() {
    // The host's boot cannot change while a process lives.
    static const std::string id = [] {
        std::string text = read_kernel_file("/proc/sys/kernel/random/boot_id");
        return text.substr(0, text.find('\n'));
    }();
    return id;
}

}  // namespace pelmora::files
