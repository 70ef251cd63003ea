// Everything the simulated parallel port, interface board and display hold,
// in one place: it lives in shared memory in the PC folder, so that every
// process of the PC drives the same hardware and the display keeps what it
// shows between runs. Plain data only; the layout is versioned.
#pragma once

#include <cstdint>

namespace pelmora::sim {

constexpr uint32_t kMagic = 0x534D4C50;  // "PLMS"
constexpr uint32_t kFormatVersion = 4;

// The LPT port's registers.
struct PortState {
    uint16_t base;       // I/O base address, from the PC's Plug-and-Play data
    uint8_t data_latch;  // last byte written to the data register
    uint8_t control;     // last byte written to the control register
};

enum class BoardFault : uint8_t { Ok, Dead, Slow, Stuck, Unplugged };

struct PendingChange {
    uint64_t due_ns;
    uint32_t pid;  // the process whose control write asked for it
    uint8_t line;  // one of the board's line bits (board::kControlLines)
    uint8_t level;
};

// The interface board between port and display.
struct BoardState {
    BoardFault fault;
    uint8_t dead_status;  // dead: the status it is frozen at
    uint8_t stuck_line;   // stuck: the line (a board::kControlLines bit) it never changes
    uint32_t latency_us;  // how long a line change takes (slow: the fault's time)
    uint8_t lines;        // levels it drives to the display, bits as in the control register
    uint8_t pending_count;
    PendingChange pending[16];
};

enum class Rom : uint8_t { A00, A02 };

// The controller's oscillator: modules run from about 190 to 350 kHz; the
// simulator takes anything from a very slow to a very fast one.
constexpr uint16_t kOscDefaultKhz = 270;
constexpr uint16_t kOscMinKhz = 100;
constexpr uint16_t kOscMaxKhz = 1000;

struct ModuleConfig {
    uint8_t columns;
    uint8_t rows;
    Rom rom;
    uint16_t osc_khz;  // fosc: every execution time and the blink scale with it
};

// The HD44780, named after its datasheet.
struct Hd44780State {
    // Registers.
    uint8_t IR;   // last instruction executed
    uint8_t DR;   // data register
    uint8_t AC;   // address counter
    bool AC_cgram;  // AC addresses CGRAM (after a CGRAM address set)
    uint64_t busy_until_ns;  // BF reads 1 until then
    // Memories.
    uint8_t DDRAM[80];
    uint8_t CGRAM[64];
    // Modes.
    bool DL;  // 8-bit interface
    bool N;   // two lines
    bool F;   // 5x10 dots
    bool D;   // display on
    bool C;   // cursor on
    bool B;   // blink on
    bool ID;  // increment
    bool S;   // shift the display with each write
    uint8_t shift;  // display shift, positions to the left
    // Power and interface.
    bool powered;
    bool ever_powered;
    uint64_t power_changed_ns;
    uint64_t power_on_ns;      // blink phase runs from here
    uint8_t nibble_phase;      // 4-bit interface: 0 = upper half next, 1 = lower half next
    uint8_t nibble_latch;      // upper half of a write, waiting for its lower half
    uint8_t read_byte;         // the byte a read cycle gives out
    bool driving;              // the display drives DB4-DB7 (E high, RW high)
};

// The bus trace: port accesses and decoded display events of every process.
enum class TraceKind : uint8_t { Io, Line, Power, Instr, Data, Read, Violation };

enum class Violation : uint8_t {
    WriteWhileBusy,
    ReadWhileBusy,
    Unpowered,
    BusContention,
};

struct TraceEvent {
    uint64_t t_ns;
    uint32_t pid;
    TraceKind kind;
    uint8_t a;       // io: 1 out, 0 in; line: the line bit; instr: bus width; data: 1 cgram; read: rs; violation: reason
    uint8_t value;   // the byte, the level, or power on
    uint8_t addr;    // data: the address written
    uint16_t port;   // io: the port number
    uint16_t pad;
};

constexpr uint32_t kTraceCapacity = 1u << 16;

struct TraceRing {
    uint64_t written;    // events ever written; the newest is written - 1
    uint64_t cleared;    // events before this one are cleared
    uint64_t epoch_ns;   // time 0 of the trace
    uint64_t violations; // transfers the display lost since the trace was cleared
    TraceEvent events[kTraceCapacity];
};

struct MachineState {
    uint32_t magic;
    uint32_t version;
    uint32_t size;
    uint32_t host_boot;    // a tag of the host's boot, which every time here counts from
    uint32_t lock;         // the holder's slot + 1, 0 when free (shared_machine.cpp)
    uint32_t generation;   // changes with every change of the state; watchers sleep on it (a futex)
    uint32_t watchers;     // processes asleep on generation, so that a change wakes them
    PortState port;
    BoardState board;
    ModuleConfig module;
    Hd44780State lcd;
    TraceRing trace;
};

}  // namespace pelmora::sim
