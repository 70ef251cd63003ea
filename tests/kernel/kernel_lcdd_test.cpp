// What the kernel's parport_pc does to the display as it loads, and what
// brings the display back; Debian's LCDd with pelmora.so in the guest.
#include <regex>

#include "in_the_guest.h"
#include "lcdproc_screens.h"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;

// The display's events in the trace (power, instructions, data, reads,
// violations), without their times and process.
std::string display_events(Guest& guest) {
    std::string trace = guest.hardware({"lcd", "trace", "--json"}).output;
    std::regex stamp("\"t_ms\": [0-9.]+, \"pid\": [0-9]+, ");
    return std::regex_replace(trace, stamp, "");
}

// The port driver's probe, as it loads: a nibble written with RS high, an
// instruction, the power off and on (its Init line), an instruction more.
constexpr const char* kProbe = "{\"kind\": \"data\", \"value\": 160, \"ram\": \"ddram\", \"addr\": 0}\n"
                               "{\"kind\": \"instr\", \"value\": 0, \"bus\": 8}\n"
                               "{\"kind\": \"power\", \"on\": false}\n"
                               "{\"kind\": \"power\", \"on\": true}\n"
                               "{\"kind\": \"instr\", \"value\": 0, \"bus\": 8}\n";

TEST_F(InTheGuest, TheDriversProbeAtLoadUpsetsTheDisplayAndInitOrLcddBringsItBack) {
    guest_.boot(R"(
checkpoint firmware
modprobe -d "$KERNEL_MODULES" parport_pc || exit 1
checkpoint probed
modprobe -d "$KERNEL_MODULES" ppdev || exit 1
export PELMORA_PC_DIR=/tmp/pc
pelmora-pc ports use parport0 >/dev/null
# At the PC's own pace: faster timers would cut its wait for the display's reset too.
record init pelmora /i
record text pelmora /s ahoj
checkpoint tool
unload_port && load_port || exit 1
checkpoint probed-again
lcdd_config
lcdd_start || exit 1
lcdd_show "LCDd is back" || exit 1
checkpoint lcdd
lcdd_stop
)");
    // Before the driver, the firmware only wrote the data register and read it back.
    await("firmware");
    EXPECT_EQ(display_events(guest_), "{\"kind\": \"power\", \"on\": true}\n");
    guest_.hardware({"lcd", "trace", "--clear"});
    guest_.resume("firmware");

    await("probed");
    EXPECT_EQ(display_events(guest_), kProbe);
    // Powered again, so reset: in 8-bit mode, the display off.
    std::string state = guest_.hardware({"lcd", "state"}).output;
    EXPECT_EQ(state_field(state, "interface_bits"), 8) << state;
    EXPECT_EQ(state_field(state, "D"), 0) << state;
    guest_.hardware({"lcd", "trace", "--clear"});
    guest_.resume("probed");

    await("tool");
    EXPECT_EQ(guest_.status("init"), 0) << guest_.output("init");
    EXPECT_EQ(guest_.status("text"), 0) << guest_.output("text");
    EXPECT_EQ(shown(), "ahoj" + std::string(12, ' ') + "\n" + std::string(16, ' ') + "\n");
    EXPECT_EQ(violations(), 0) << lost();
    guest_.hardware({"lcd", "trace", "--clear"});
    guest_.resume("tool");

    // Loaded again over a display in 4-bit mode: its two pulses are one
    // instruction (a DDRAM address), the outage too short to reset it, and
    // the last pulse half an instruction, waiting for its other half.
    await("probed-again");
    EXPECT_EQ(display_events(guest_), "{\"kind\": \"instr\", \"value\": 160, \"bus\": 4}\n"
                                      "{\"kind\": \"power\", \"on\": false}\n"
                                      "{\"kind\": \"power\", \"on\": true}\n");
    state = guest_.hardware({"lcd", "state"}).output;
    EXPECT_NE(state.find("\"nibble\":\"lower\""), std::string::npos) << state;
    guest_.hardware({"lcd", "trace", "--clear"});
    guest_.resume("probed-again");

    await("lcdd");
    const std::string back = "LCDd is back    \n" + std::string(16, ' ') + "\n";
    EXPECT_EQ(await_shown(back), back) << guest_.log();
    EXPECT_EQ(violations(), 0) << lost();
    guest_.resume("lcdd");
    EXPECT_EQ(guest_.finish(), 0) << guest_.log();
    EXPECT_EQ(guest_.status("lcdd-stop"), 0) << guest_.log();
}

// Started by root, as Debian's service starts it, LCDd brings the display
// up through ppdev and then runs as nobody; the lcdproc client's screens
// come, each in its turn, and no transfer is lost.
TEST_F(InTheGuest, LcddAsRootDroppingToNobodyShowsTheLcdprocClientsScreens) {
    guest_.boot(R"(
load_port || exit 1
export PELMORA_PC_DIR=/tmp/rootpc
pelmora-pc ports use parport0 >/dev/null
lcdd_config nobody
lcdd_start || exit 1
printf '[lcdproc]\n' >/tmp/lcdproc.conf
lcdproc -f -c /tmp/lcdproc.conf -s 127.0.0.1 -p 13666 C M U >"$OUT/lcdproc.log" 2>&1 &
client=$!
checkpoint screens
record lcdd-user grep '^Uid:' /proc/$LCDD/status
kill $client
wait $client
lcdd_stop
)");
    await("screens");
    LcdprocScreens screens;
    await_text([&](const std::string& text) { return screens.seen_in(text); }, 60s);
    EXPECT_EQ(screens.missing(), "") << guest_.log();
    EXPECT_EQ(violations(), 0) << lost();
    guest_.resume("screens");
    EXPECT_EQ(guest_.finish(), 0) << guest_.log();
    EXPECT_TRUE(std::regex_search(guest_.output("lcdd-user"), std::regex("^Uid:\t65534\t")))
        << guest_.output("lcdd-user");
    EXPECT_EQ(guest_.status("lcdd-stop"), 0) << guest_.log();
}

// LCDd keeps its claim of the port for its life. The kernel's claim of
// another program waits for it without end: a run on another PC gives up
// within its bound and says who holds the port.
TEST_F(InTheGuest, ARunOnAnotherPcGivesUpOnAPortThatLcddHolds) {
    guest_.boot(R"(
load_port || exit 1
export PELMORA_PC_DIR=/tmp/rootpc
pelmora-pc ports use parport0 >/dev/null
lcdd_config
lcdd_start || exit 1
lcdd_show "Held by LCDd" || exit 1
checkpoint held
export PELMORA_PC_DIR=/tmp/otherpc
pelmora-pc ports use parport0 >/dev/null
start=$(date +%s)
record refused timeout 30 pelmora /s tool
echo $(( $(date +%s) - start )) >"$OUT/refused-seconds.out"
checkpoint refused
lcdd_stop
)");
    await("held");
    const std::string held = "Held by LCDd    \n" + std::string(16, ' ') + "\n";
    EXPECT_EQ(await_shown(held), held);
    guest_.resume("held");
    await("refused");
    EXPECT_EQ(shown(), held);
    guest_.resume("refused");
    EXPECT_EQ(guest_.finish(), 0) << guest_.log();
    EXPECT_EQ(guest_.status("refused"), 3) << guest_.output("refused");
    EXPECT_NE(guest_.output("refused").find("/dev/parport0 is claimed by another program (the kernel names its holder "
                                            "ppdev0) that did not let go within 2 s"),
              std::string::npos)
        << guest_.output("refused");
    EXPECT_LE(std::stoi(guest_.output("refused-seconds").empty() ? "99" : guest_.output("refused-seconds")), 10);
}

}  // namespace
}  // namespace pelmora::testing
