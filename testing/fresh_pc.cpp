#include "fresh_pc.h"

#include <stdlib.h>

#include <filesystem>

#include "child.h"
#include "pelmora/pc.h"
#include "platform_hooks.h"

namespace pelmora::testing {

std::string make_fresh_pc() {
    std::string made = make_scratch_folder("test");
    if (made.empty()) return {};
    std::string dir = made + "/pc";
    setenv("PELMORA_PC_DIR", dir.c_str(), 1);
    reset_pc();
    return dir;
}

void remove_pc(const std::string& dir) {
    reset_pc();
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(dir).parent_path(), ec);
}

void FreshPc::SetUp() {
    dir_ = make_fresh_pc();
    ASSERT_FALSE(dir_.empty());
}

void FreshPc::TearDown() { remove_pc(dir_); }

SimulatedHardware pc_hardware() {
    // Its folder and store, as every program of the PC opens them; a PC that
    // cannot be had (dir_fd -1) leaves the hardware with the reason.
    pelmora::pc::usable();
    return SimulatedHardware(pelmora::pc::dir_fd(), pelmora::pc::dir());
}

}  // namespace pelmora::testing
