#include "sim/glitch.h"

#include "board/wiring.h"
#include "sim/display_view.h"
#include "sim/hd44780.h"
#include "sim/interface_board.h"
#include "sim/trace.h"

namespace pelmora::sim {

bool parse_glitch(const std::string& text, Glitch* glitch) {
    if (text == "nibble") *glitch = Glitch::Nibble;
    else if (text == "power") *glitch = Glitch::Power;
    else if (text == "cell") *glitch = Glitch::Cell;
    else return false;
    return true;
}

void make_glitch(MachineState& s, Glitch glitch, uint64_t t, uint32_t pid) {
    TraceWriter trace(s.trace, pid);
    Hd44780 lcd(s.lcd, s.module.osc_khz, trace);
    switch (glitch) {
        case Glitch::Nibble: {
            // One E pulse with RS, RW and the data lines as they stand: on
            // the 4-bit interface the controller takes it for a half.
            bool rs = s.board.lines & board::kControlRs, rw = s.board.lines & board::kControlRw;
            uint8_t bus = port_drives(s.port) ? s.port.data_latch : 0xF0;
            lcd.e_rise(t, rs, rw);
            lcd.e_fall(t, rs, rw, bus & 0xF0);
            break;
        }
        case Glitch::Power:
            // Off just long enough for the chip's internal reset to run when it returns.
            lcd.set_power(false, t);
            lcd.set_power(true, t + kMinPowerOffNs);
            break;
        case Glitch::Cell: {
            uint8_t address;
            if (visible_address(s, 0, 0, &address)) s.lcd.DDRAM[Hd44780::ddram_index(s.lcd, address)] ^= 0x01;
            break;
        }
    }
}

}  // namespace pelmora::sim
