// A small disk of a test's own: a tmpfs, or a btrfs loop image, mounted in a
// mount namespace of the test's process, which the programs it starts share
// and which ends with it. Needs root.
#pragma once

#include <string>

namespace pelmora::testing {

class SmallDisk {
public:
    enum class Kind { Tmpfs, Btrfs };
    // options: the tmpfs's ("size=8m,nr_inodes=100"); a btrfs is 128 MB.
    SmallDisk(Kind kind, const std::string& options = "size=8m");
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Empty when mounted; else why not, for the test to skip.
    const std::string& problem() const { return problem_; }
    // The mounted folder.
    const std::string& path() const { return path_; }
    // Takes every block that is left; false when the disk did not fill.
    bool fill();
    // Takes every inode that is left.
    void fill_inodes();
    void free_space();

private:
    std::string base_, path_, problem_;
    bool mounted_ = false;
};

}  // namespace pelmora::testing
