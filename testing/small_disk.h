// A small disk of a test's own: a tmpfs, or a btrfs or ext4 loop image (the
// ext4 mounted with discard, as SSDs often are), mounted in a mount
// namespace of the test's process, which the programs it starts share and
// which ends with it. Needs root.
#pragma once

#include <string>

namespace pelmora::testing {

class SmallDisk {
public:
    enum class Kind { Tmpfs, Btrfs, Ext4Discard };
    // options: the tmpfs's ("size=8m,nr_inodes=100"); an image is 128 MB.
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
    // The blocks given back to the device so far (the discards it has
    // done), once the file system has written out what it holds: a
    // discard is a wait for the device, where every block freed is one.
    unsigned long discards() const;

private:
    std::string base_, path_, problem_;
    bool mounted_ = false;
};

}  // namespace pelmora::testing
