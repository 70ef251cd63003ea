#include "lcd_host.h"

#include "board/pacing.h"

namespace pelmora::sim::testing {

namespace {

// The registers as the tool reaches them: every access a port instruction.
struct Registers {
    PortAccess& port;
    uint16_t base;
    uint8_t read_control() { return port.in(base + 2); }
    void write_control(uint8_t value) { port.out(base + 2, value); }
    uint8_t read_status() { return port.in(base + 1); }
};

}  // namespace

bool LcdHost::change(board::Line line, bool level) {
    Registers registers{port_, base_};
    board::ToolPacing pacing([this] { port_.wait_ms(1); });
    bool acknowledged = board::make_line_change(board::line_change(line, level), registers, pacing);
    polls_ += pacing.reads();
    return acknowledged;
}

bool LcdHost::read_busy_flag(uint8_t* read) {
    bool ok = bcf_rs() && bsf_rw() && bsf_e();
    if (!ok) return false;
    uint8_t value = port_.in(base_);
    if (read) *read = value;
    return bcf_e() && bsf_e() && bcf_e() && bcf_rw() && bsf_rs();
}

bool LcdHost::write_nibble(uint8_t value, bool rs) {
    if (!read_busy_flag() || !bcf_rw() || !(rs ? bsf_rs() : bcf_rs()) || !bsf_e()) return false;
    write_data_port(value);
    return bcf_e();
}

bool LcdHost::write_byte(uint8_t value, bool rs) {
    if (!write_nibble(value, rs) || !bsf_e()) return false;
    write_data_port(static_cast<uint8_t>(value << 4));
    if (!bcf_e()) return false;
    return rs ? bcf_rs() && bsf_rw() : true;
}

bool LcdHost::write_text(const std::string& text) {
    for (char c : text)
        if (!write_character(static_cast<uint8_t>(c))) return false;
    return true;
}

bool LcdHost::read_byte(bool rs, uint8_t* value) {
    if (!(rs ? bsf_rs() : bcf_rs()) || !bsf_rw() || !bsf_e()) return false;
    uint8_t upper = port_.in(base_);
    if (!bcf_e() || !bsf_e()) return false;
    uint8_t lower = port_.in(base_);
    if (!bcf_e() || !bcf_rw()) return false;
    *value = static_cast<uint8_t>((upper & 0xF0) | (lower >> 4));
    return true;
}

bool LcdHost::initialise(double off_ms) {
    if (!power_off()) return false;
    port_.wait_ms(off_ms);
    if (!power_on()) return false;
    port_.wait_ms(10);
    if (!write_nibble(0x30, false)) return false;
    port_.wait_ms(1);
    if (!write_nibble(0x20, false)) return false;
    port_.wait_ms(1);
    for (uint8_t i : {0x28, 0x08, 0x01, 0x0C, 0x06})
        if (!write_instruction(i)) return false;
    return true;
}

}  // namespace pelmora::sim::testing
