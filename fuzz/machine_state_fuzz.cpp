// The simulated hardware's state as a damaged lpt.shm may hold it: a state
// the check lets through is one that the models and every view of it use
// without reading or writing out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "sim/display_view.h"
#include "sim/machine.h"
#include "sim/state_check.h"
#include "sim/state_text.h"
#include "sim/trace_format.h"

namespace {

using namespace pelmora::sim;

constexpr uint64_t kNow = 3'600'000'000'000ULL;
constexpr uint16_t kBase = 0x378;
// The input overlays the state from the port's registers to the trace's
// first events; the header and the lock stay as laid out. The seeds are
// such overlays of states the models left: fresh, driven in 4-bit mode,
// CGRAM and shift on 20x4, reads, slow and fast oscillators, and each
// fault of the board.
constexpr size_t kStart = offsetof(MachineState, port);
constexpr size_t kEnd = offsetof(MachineState, trace) + offsetof(TraceRing, events) + 64 * sizeof(TraceEvent);

MachineState* allocate() { return static_cast<MachineState*>(::operator new(sizeof(MachineState))); }

// The state as a fresh PC lays it out, which the check always lets through.
const MachineState& laid_out() {
    static const MachineState* pristine = [] {
        MachineState* s = allocate();
        std::memset(static_cast<void*>(s), 0, sizeof *s);
        Machine::initialise(*s, kNow - 1000);
        s->magic = kMagic;
        s->version = kFormatVersion;
        s->size = sizeof *s;
        std::string what;
        if (!check_state(*s, kNow, &what)) __builtin_trap();
        return s;
    }();
    return *pristine;
}

void use(MachineState& s) {
    s.port.base = kBase;
    text_view(s);
    framed_view(s, kNow);
    state_json(s, kNow);
    for (int row = 0; row < s.module.rows; ++row)
        for (int column = 0; column < s.module.columns; ++column) cell_dots(s, row, column, kNow);
    // A long trace costs time, not coverage: the overlay holds 64 events.
    if (s.trace.written - s.trace.cleared <= 256) {
        for (TraceFormat f : {TraceFormat::Text, TraceFormat::Json, TraceFormat::Raw}) trace_lines(s, f);
        trace_vcd(s);
    }
    Machine machine(s, 1);
    for (uint16_t port = kBase; port < kBase + 3; ++port) machine.in(port, kNow);
    for (uint8_t control : {0x20, 0x26, 0x2E, 0x24, 0x0F, 0x00}) {
        machine.out(kBase + 2, control, kNow);
        machine.advance(kNow + kMaxLatencyUs * 1000ULL);
    }
    machine.finish_pending(kNow);
    machine.drop_lines(kNow);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MachineState* state = allocate();
    std::memcpy(static_cast<void*>(state), &laid_out(), sizeof *state);
    std::string what;
    std::memcpy(reinterpret_cast<char*>(state) + kStart, data, size < kEnd - kStart ? size : kEnd - kStart);
    if (check_state(*state, kNow, &what)) use(*state);
    else if (what.empty()) __builtin_trap();  // a refusal always names the field
    return 0;
}
