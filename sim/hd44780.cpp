#include "sim/hd44780.h"

#include <cstring>

namespace pelmora::sim {

void Hd44780::reset(Hd44780State& s, uint64_t t, uint16_t osc_khz) {
    // Initialising by internal reset circuit (datasheet): display clear,
    // 8-bit interface, 1 line, 5x8 dots, display/cursor/blink off,
    // increment, no shift. The busy state lasts 10 ms.
    s.IR = 0;
    s.DR = 0;
    s.AC = 0;
    s.AC_cgram = false;
    s.busy_until_ns = t + at_osc(kPowerOnBusyNs, osc_khz);
    std::memset(s.DDRAM, 0x20, sizeof s.DDRAM);
    std::memset(s.CGRAM, 0, sizeof s.CGRAM);  // undefined on the chip; blank here
    s.DL = true;
    s.N = false;
    s.F = false;
    s.D = false;
    s.C = false;
    s.B = false;
    s.ID = true;
    s.S = false;
    s.shift = 0;
    s.nibble_phase = 0;
    s.nibble_latch = 0;
    s.read_byte = 0;
    s.driving = false;
    s.power_on_ns = t;
}

void Hd44780::set_power(bool on, uint64_t t) {
    if (on == s_.powered) return;
    if (on) {
        // Too short an outage does not reset the chip; it keeps what it had.
        if (!s_.ever_powered || t - s_.power_changed_ns >= kMinPowerOffNs) reset(s_, t, osc_khz_);
        s_.ever_powered = true;
    } else {
        s_.driving = false;
    }
    s_.powered = on;
    s_.power_changed_ns = t;
    trace_.power(t, on);
}

uint8_t Hd44780::output() const {
    if (s_.DL) return s_.read_byte & 0xF0;
    return s_.nibble_phase == 0 ? (s_.read_byte & 0xF0) : static_cast<uint8_t>(s_.read_byte << 4);
}

void Hd44780::e_rise(uint64_t t, bool rs, bool rw) {
    if (!s_.powered || !rw) return;
    // A read cycle: the byte is sampled at the first half's rising edge.
    if (s_.DL || s_.nibble_phase == 0) {
        if (rs) {
            if (busy(t)) trace_.violation(t, Violation::ReadWhileBusy);
            s_.read_byte = s_.AC_cgram ? s_.CGRAM[s_.AC & 0x3F] : s_.DDRAM[ddram_index(s_, s_.AC)];
        } else {
            s_.read_byte = static_cast<uint8_t>((busy(t) ? 0x80 : 0) | (s_.AC & 0x7F));
        }
    }
    s_.driving = true;
}

void Hd44780::e_fall(uint64_t t, bool rs, bool rw, uint8_t bus) {
    if (!s_.powered) {
        trace_.violation(t, Violation::Unpowered, bus);
        return;
    }
    s_.driving = false;
    if (s_.DL) {
        if (rw) complete_read(t, rs);
        else complete_write(t, rs, bus, 8);
        return;
    }
    // 4-bit interface: the flip-flop toggles on every E pulse, reads and
    // writes alike, upper half first.
    if (s_.nibble_phase == 0) {
        s_.nibble_phase = 1;
        if (!rw) s_.nibble_latch = bus >> 4;
        return;
    }
    s_.nibble_phase = 0;
    if (rw) complete_read(t, rs);
    else complete_write(t, rs, static_cast<uint8_t>(s_.nibble_latch << 4 | bus >> 4), 4);
}

void Hd44780::complete_write(uint64_t t, bool rs, uint8_t byte, uint8_t bus_width) {
    if (busy(t)) {
        trace_.violation(t, Violation::WriteWhileBusy, byte);
        return;
    }
    if (!rs) {
        s_.IR = byte;
        trace_.instr(t, byte, bus_width);
        execute(t, byte);
        return;
    }
    s_.DR = byte;
    uint8_t addr = s_.AC;
    if (s_.AC_cgram) {
        s_.CGRAM[s_.AC & 0x3F] = byte;
    } else {
        s_.DDRAM[ddram_index(s_, s_.AC)] = byte;
    }
    trace_.data(t, byte, s_.AC_cgram, addr);
    step_address(s_.ID);
    if (s_.S && !s_.AC_cgram) shift_display(s_.ID);
    s_.busy_until_ns = t + after(kExecNs + kDataExtraNs);
}

void Hd44780::complete_read(uint64_t t, bool rs) {
    trace_.read(t, rs, s_.read_byte);
    if (rs) {
        s_.DR = s_.read_byte;
        step_address(s_.ID);
        s_.busy_until_ns = t + after(kExecNs + kDataExtraNs);
    }
}

void Hd44780::execute(uint64_t t, uint8_t i) {
    uint64_t duration = kExecNs;
    if (i & 0x80) {  // set DDRAM address
        s_.AC = i & 0x7F;
        s_.AC_cgram = false;
    } else if (i & 0x40) {  // set CGRAM address
        s_.AC = i & 0x3F;
        s_.AC_cgram = true;
    } else if (i & 0x20) {  // function set
        bool dl = i & 0x10;
        if (dl != s_.DL) s_.nibble_phase = 0;
        s_.DL = dl;
        s_.N = i & 0x08;
        s_.F = i & 0x04;
    } else if (i & 0x10) {  // cursor or display shift
        bool right = i & 0x04;
        if (i & 0x08) shift_display(!right);
        else step_address(right);
    } else if (i & 0x08) {  // display on/off control
        s_.D = i & 0x04;
        s_.C = i & 0x02;
        s_.B = i & 0x01;
    } else if (i & 0x04) {  // entry mode set
        s_.ID = i & 0x02;
        s_.S = i & 0x01;
    } else if (i & 0x02) {  // return home
        s_.AC = 0;
        s_.AC_cgram = false;
        s_.shift = 0;
        duration = kClearHomeNs;
    } else if (i & 0x01) {  // clear display
        std::memset(s_.DDRAM, 0x20, sizeof s_.DDRAM);
        s_.AC = 0;
        s_.AC_cgram = false;
        s_.ID = true;
        s_.shift = 0;
        duration = kClearHomeNs;
    }
    s_.busy_until_ns = t + after(duration);
}

uint8_t Hd44780::ddram_index(const Hd44780State& s, uint8_t address) {
    address &= 0x7F;
    if (!s.N) return address < 80 ? address : address - 80;  // 0x50-0x7F select the first cells again
    // Two lines: 40 cells each at 0x00 and 0x40; 0x28-0x3F (and 0x68-0x7F)
    // select the first cells of the same line again.
    uint8_t column = address & 0x3F;
    if (column >= 40) column -= 40;
    return static_cast<uint8_t>((address & 0x40 ? 40 : 0) + column);
}

void Hd44780::step_address(bool increment) {
    if (s_.AC_cgram) {
        s_.AC = (s_.AC + (increment ? 1 : 0x3F)) & 0x3F;
        return;
    }
    uint8_t ac = s_.AC & 0x7F;
    if (s_.N) {
        if (increment) ac = ac == 0x27 ? 0x40 : ac == 0x67 ? 0x00 : (ac + 1) & 0x7F;
        else ac = ac == 0x40 ? 0x27 : ac == 0x00 ? 0x67 : ac - 1;
    } else {
        if (increment) ac = ac == 0x4F ? 0x00 : (ac + 1) & 0x7F;
        else ac = ac == 0x00 ? 0x4F : ac - 1;
    }
    s_.AC = ac;
}

void Hd44780::shift_display(bool left) {
    uint8_t length = s_.N ? 40 : 80;
    s_.shift = static_cast<uint8_t>((s_.shift + (left ? 1 : length - 1)) % length);
}

}  // namespace pelmora::sim
