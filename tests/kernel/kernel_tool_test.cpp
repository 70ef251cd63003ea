// pelmora through Debian's kernel to our board: through ppdev, and by the
// port instructions (ioperm) with no driver of the kernel on the port; the
// node's group; a run killed in the middle of a transfer.
#include <algorithm>
#include <regex>
#include <vector>

#include "in_the_guest.h"

namespace pelmora::testing {
namespace {

const std::string kBlankLine(16, ' ');

// The values the guest wrote to the control register, as the host's trace has them.
std::vector<int> control_writes(const std::string& raw_trace) {
    std::vector<int> out;
    std::regex write("\"dir\": \"out\", \"port\": 890, \"value\": (\\d+)");
    for (auto it = std::sregex_iterator(raw_trace.begin(), raw_trace.end(), write); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoi((*it)[1]));
    return out;
}

class ToolOnTheKernel : public InTheGuest, public ::testing::WithParamInterface<std::string> {
protected:
    // The guest's script after its port is set up through the backend, on
    // root's PC in /tmp/pc. A run of /i whose transfers are counted runs at
    // the PC's own pace, its ten seconds without power included: timers a
    // hundred times faster would cut its wait after the power comes back as
    // well, as no PC does, and leave the slowest controller's reset (14 ms)
    // to the line changes' own millisecond waits alone, a transfer lost about
    // once in 400 runs. Where /i only brings the display up, it may hurry.
    void boot(const std::string& script) {
        guest_.boot("export PELMORA_PC_DIR=/tmp/pc\n"
                    "setup_port " + GetParam() + " || exit 1\n"
                    "record backend pelmora-pc ports\n"
                    "record modules cat /proc/modules\n" + script);
    }
    // What a run of pelmora recorded as name shows on the host, once it
    // ended with 0: its display with no transfer lost since the checkpoint
    // before.
    std::string after_run(const std::string& name) {
        EXPECT_EQ(guest_.status(name), 0) << guest_.output(name) << guest_.log();
        EXPECT_EQ(violations(), 0) << lost();
        return shown();
    }
    void cleared() { guest_.hardware({"lcd", "trace", "--clear"}); }
};

TEST_P(ToolOnTheKernel, InitTextAndCreditLineReachTheSlowestDisplayWithNoTransferLost) {
    boot(R"(
checkpoint ready
record init pelmora /i
checkpoint init
record text pelmora /s ahoj
checkpoint text
record credit pelmora /cr 9999
checkpoint credit
)");
    await("ready");
    if (GetParam() == "ioperm") {
        EXPECT_EQ(guest_.output("backend"), "ioperm\n");
        // Nothing of the kernel's is left on the port: only inb and outb reach it.
        EXPECT_EQ(guest_.output("modules").find("parport"), std::string::npos) << guest_.output("modules");
    } else {
        EXPECT_EQ(guest_.output("backend"), "ppdev:/dev/parport0\n");
    }
    cleared();
    guest_.resume("ready");

    await("init");
    EXPECT_EQ(after_run("init"), kBlankLine + "\n" + kBlankLine + "\n");
    std::vector<int> written = control_writes(guest_.hardware({"lcd", "trace", "--raw"}).output);
    ASSERT_FALSE(written.empty());
    if (GetParam() == "ppdev") {
        // The kernel's claim of a port with an IRQ enables it (bit 4), and
        // keeps it through every write of the lines.
        EXPECT_EQ(written.front(), 0x1C);
        EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](int value) { return value & 0x10; }));
    }
    std::string state = guest_.hardware({"lcd", "state"}).output;
    EXPECT_EQ(state_field(state, "interface_bits"), 4) << state;
    EXPECT_EQ(state_field(state, "D"), 1) << state;
    cleared();
    guest_.resume("init");

    await("text");
    EXPECT_EQ(after_run("text"), "ahoj" + std::string(12, ' ') + "\n" + kBlankLine + "\n");
    cleared();
    guest_.resume("text");

    await("credit");
    std::string credit = after_run("credit");
    EXPECT_TRUE(std::regex_match(credit, std::regex("Cr:9999 [0-9]{1,2}:[0-9]{2}[^\n]*\n {16}\n"))) << credit;
    guest_.resume("credit");
    EXPECT_EQ(guest_.finish(), 0) << guest_.log();
}

// Killed while E is high in a write, the run leaves a transfer half done;
// the next run finds the port as the killed one left it and brings the
// display back.
TEST_P(ToolOnTheKernel, ARunKilledInTheMiddleOfATransferLeavesTheNextRunAWorkingDisplay) {
    boot(R"(
pelmora-pc clock rate 100
record init pelmora /i
pelmora-pc clock rate 1
checkpoint ready
record killed "$GUEST_PROGRAMS/guest_kill_mid_transfer" 0x378 12 pelmora /s abcdefghijklmnopqrstuvwxyz0123456789ABCD
checkpoint killed
record next-init pelmora /i
record next-text pelmora /s ahoj
checkpoint next
)");
    await("ready");
    ASSERT_EQ(guest_.status("init"), 0) << guest_.output("init");
    cleared();
    guest_.resume("ready");

    await("killed");
    EXPECT_EQ(guest_.status("killed"), 0) << guest_.output("killed");
    EXPECT_TRUE(std::regex_search(guest_.output("killed"), std::regex("^killed with control 0x.[26AE] ")))
        << guest_.output("killed");
    // Part of the text made it, not all of it.
    std::string part = shown();
    EXPECT_EQ(part.rfind("ab", 0), 0u) << part;
    EXPECT_EQ(part.find("ABCD"), std::string::npos) << part;
    cleared();
    guest_.resume("killed");

    await("next");
    EXPECT_EQ(guest_.status("next-init"), 0) << guest_.output("next-init");
    EXPECT_EQ(after_run("next-text"), "ahoj" + std::string(12, ' ') + "\n" + kBlankLine + "\n");
    guest_.resume("next");
    EXPECT_EQ(guest_.finish(), 0) << guest_.log();
}

INSTANTIATE_TEST_SUITE_P(Backend, ToolOnTheKernel, ::testing::Values("ppdev", "ioperm"),
                         [](const auto& info) { return info.param; });

// The node as udev makes it, root's and group lp's, 0660: a user in lp
// drives the display; one outside it is told which group to join, and the
// display keeps what it showed.
TEST_F(InTheGuest, TheNodesGroupAdmitsItsMembersAndNamesItselfToOthers) {
    guest_.boot(R"(
load_port || exit 1
chown root:lp /dev/parport0 && chmod 0660 /dev/parport0
record node stat -c '%a %U:%G' /dev/parport0
lp=$(getent group lp | cut -d: -f3)
own_pc /tmp/member/pc 4242
own_pc /tmp/other/pc 65534
member() { setpriv --reuid=4242 --regid=4242 --groups="$lp" env PELMORA_PC_DIR=/tmp/member/pc "$@"; }
other() { setpriv --reuid=65534 --regid=65534 --clear-groups env PELMORA_PC_DIR=/tmp/other/pc "$@"; }
record member-use member pelmora-pc ports use parport0
member pelmora-pc clock rate 100
record member-init member pelmora /i
member pelmora-pc clock rate 1
record member-text member pelmora /s ahoj
checkpoint member
record other-use other pelmora-pc ports use parport0
record other-detect other pelmora-pc ports detect
record other-text other pelmora /s nic
checkpoint other
)");
    await("member");
    EXPECT_EQ(guest_.output("node"), "660 root:lp\n");
    EXPECT_EQ(guest_.status("member-use"), 0) << guest_.output("member-use");
    EXPECT_EQ(guest_.status("member-init"), 0) << guest_.output("member-init");
    EXPECT_EQ(guest_.status("member-text"), 0) << guest_.output("member-text");
    const std::string text = "ahoj" + std::string(12, ' ') + "\n" + kBlankLine + "\n";
    EXPECT_EQ(shown(), text);
    guest_.resume("member");

    await("other");
    EXPECT_NE(guest_.output("other-detect")
                  .find("parport0: /dev/parport0: this user may not open it; add the user to its group lp "
                        "(usermod -aG lp USER) and log in again."),
              std::string::npos)
        << guest_.output("other-detect");
    EXPECT_EQ(guest_.status("other-text"), 3);
    EXPECT_NE(guest_.output("other-text").find("add the user to its group lp"), std::string::npos)
        << guest_.output("other-text");
    EXPECT_NE(guest_.output("other-text").find("Nejde otevřít LPT1 port!"), std::string::npos)
        << guest_.output("other-text");
    EXPECT_EQ(shown(), text);
    guest_.resume("other");
    EXPECT_EQ(guest_.finish(), 0) << guest_.log();
}

}  // namespace
}  // namespace pelmora::testing
