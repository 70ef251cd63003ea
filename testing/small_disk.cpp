#include "small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "child.h"

namespace pelmora::testing {

SmallDisk::SmallDisk(Kind kind, const std::string& options) {
    if (geteuid() != 0) {
        problem_ = "mounting a disk needs root";
        return;
    }
    base_ = make_scratch_folder("disk");
    if (base_.empty()) {
        problem_ = std::strerror(errno);
        return;
    }
    path_ = base_ + "/disk";
    std::filesystem::create_directory(path_);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        problem_ = std::string("no mount namespace: ") + std::strerror(errno);
        return;
    }
    if (kind == Kind::Tmpfs) {
        if (mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, (options + ",mode=0700").c_str()) != 0) {
            problem_ = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
            return;
        }
    } else {
        bool btrfs = kind == Kind::Btrfs;
        std::string image = base_ + "/disk.img";
        int fd = open(image.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        bool sized = fd >= 0 && ftruncate(fd, 128 << 20) == 0;
        if (fd >= 0) close(fd);
        Run made = !sized  ? Run{1, std::strerror(errno)}
                   : btrfs ? run("/usr/sbin/mkfs.btrfs", {"-q", image})
                           : run("/usr/sbin/mkfs.ext4", {"-q", image});
        Run mounted = made.status == 0 ? run("/usr/bin/mount", {"-o", btrfs ? "loop" : "loop,discard", image, path_})
                                       : Run{1, ""};
        if (mounted.status != 0) {
            problem_ = std::string("a ") + (btrfs ? "btrfs" : "ext4") +
                       " image cannot be mounted here: " + made.output + mounted.output;
            return;
        }
        chmod(path_.c_str(), 0700);
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    std::error_code ec;
    if (!base_.empty()) std::filesystem::remove_all(base_, ec);
}

bool SmallDisk::fill() {
    int fd = open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return errno == ENOSPC;
    std::string chunk(65536, 'f');
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    // Down to the last block, a whole new block at a time: on a
    // copy-on-write disk a write into a block already written out takes a
    // new one and gives the old back only at the next commit, so a tail
    // rewritten byte by byte would go on trading that block with whoever
    // else writes, and leave one free for them when the filler stops.
    struct stat st;
    size_t block = fstat(fd, &st) == 0 && st.st_blksize > 0 ? static_cast<size_t>(st.st_blksize) : 4096;
    while (write(fd, chunk.data(), std::min(block, chunk.size())) > 0) {
    }
    bool full = errno == ENOSPC;
    close(fd);
    return full;
}

void SmallDisk::fill_inodes() {
    for (int i = 0;; ++i) {
        int fd = open((path_ + "/inode" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) break;
        close(fd);
    }
}

unsigned long SmallDisk::discards() const {
    int folder = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        // The journal gives a commit's blocks back after it wakes those who
        // wait for that commit, but before it begins the next one: a second
        // commit waited for is the fence.
        syncfs(folder);
        futimens(folder, nullptr);
        syncfs(folder);
        close(folder);
    }
    struct stat st;
    if (stat(path_.c_str(), &st) != 0) return 0;
    // The device's counts, in the order the kernel documents (block/stat):
    // the twelfth is the discards it completed.
    std::ifstream stat_file("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                            std::to_string(minor(st.st_dev)) + "/stat");
    unsigned long field = 0;
    for (int i = 0; i < 12 && (stat_file >> field); ++i) {
    }
    return stat_file ? field : 0;
}

void SmallDisk::free_space() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
        std::string name = entry.path().filename().string();
        if (name == "filler" || name.rfind("inode", 0) == 0) std::filesystem::remove(entry.path(), ec);
    }
}

}  // namespace pelmora::testing
