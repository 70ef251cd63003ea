// pelmora-pc sc and reboot, as sc.exe prints them.
#include <gtest/gtest.h>

#include "child.h"
#include "pc_program.h"

using pelmora::testing::bin_program;
using pelmora::testing::run;

class PcServices : public pelmora::testing::EndToEndPc {};

TEST_F(PcServices, CreateStartQueryStopDelete) {
    std::string driver = bin_program("Giveio.sys");
    auto created = pc({"sc", "create", "Giveio.sys", "binPath=", driver, "type=", "kernel", "start=", "demand"});
    EXPECT_EQ(created.output, "[SC] CreateService SUCCESS\n");
    auto started = pc({"sc", "start", "Giveio.sys"});
    EXPECT_NE(started.output.find("        STATE              : 4  RUNNING\n"), std::string::npos) << started.output;
    auto again = pc({"sc", "start", "Giveio.sys"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.output, "[SC] StartService FAILED 1056:\n\nAn instance of the service is already running.\n\n");
    EXPECT_NE(pc({"sc", "query", "Giveio.sys"}).output.find("TYPE               : 1  KERNEL_DRIVER"), std::string::npos);

    ASSERT_EQ(pc({"reboot"}).status, 0);
    EXPECT_NE(pc({"sc", "query", "Giveio.sys"}).output.find("1  STOPPED"), std::string::npos);
    EXPECT_NE(pc({"clock", "show"}).output.find("tick count "), std::string::npos);

    EXPECT_EQ(pc({"sc", "stop", "Giveio.sys"}).output,
              "[SC] ControlService FAILED 1062:\n\nThe service has not been started.\n\n");
    EXPECT_EQ(pc({"sc", "delete", "Giveio.sys"}).output, "[SC] DeleteService SUCCESS\n");
    auto gone = pc({"sc", "query", "Giveio.sys"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.output,
              "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\n"
              "The specified service does not exist as an installed service.\n\n");
}

// A limited user limits the PC's own programs; pelmora-pc works on the PC
// from outside, as its owner, and is not limited.
TEST_F(PcServices, ALimitedUserLimitsThePcsProgramsNotPelmoraPc) {
    ASSERT_EQ(pc({"user", "limited"}).status, 0);
    std::string driver = bin_program("Giveio.sys");
    EXPECT_EQ(pc({"sc", "create", "Probe", "binPath=", driver, "type=", "kernel"}).output, "[SC] CreateService SUCCESS\n");
    EXPECT_NE(pc({"sc", "start", "Probe"}).output.find("4  RUNNING"), std::string::npos);
    EXPECT_EQ(pc({"sc", "stop", "Probe"}).status, 0);
    EXPECT_EQ(pc({"sc", "delete", "Probe"}).output, "[SC] DeleteService SUCCESS\n");
    EXPECT_EQ(pc({"reg", "add", "HKLM\\SOFTWARE\\Probe", "/f"}).status, 0);
    // The tool, one of the PC's programs, cannot install its driver.
    auto tool = run(bin_program("pelmora"), {"/gacc"});
    EXPECT_EQ(tool.status, 3) << tool.output;
    EXPECT_NE(tool.output.find("(UnLock_, chyba 103)"), std::string::npos) << tool.output;
    EXPECT_EQ(pc({"user"}).output, "limited\n");
}
