#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fresh_pc.h"
#include "pelmora/host.h"

namespace fs = std::filesystem;
using pelmora::files::entry_problem;

namespace {

class PrivateFiles : public pelmora::testing::FreshPc {};

struct stat status_of(int fd) {
    struct stat st;
    EXPECT_EQ(fstat(fd, &st), 0);
    return st;
}

}  // namespace

// A name being removed by another process at the moment it is looked at has
// no links left; only a file with more than its own name is refused.
TEST_F(PrivateFiles, OnlyAFileWithASecondNameIsRefused) {
    fs::path folder = fs::path(pc_dir()).parent_path();
    fs::path file = folder / "journal";
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);

    EXPECT_EQ(entry_problem(file, status_of(fd), false), "");

    fs::create_hard_link(file, folder / "second");
    EXPECT_EQ(entry_problem(file, status_of(fd), false),
              file.string() + " is also another file (it has 2 hard links), which the PC never writes: remove it");

    fs::remove(folder / "second");
    fs::remove(file);
    EXPECT_EQ(status_of(fd).st_nlink, 0u);
    EXPECT_EQ(entry_problem(file, status_of(fd), false), "");
    close(fd);
}
