// A host that drives the display the way the tool does: each line change a
// read-modify-write of the control register, a 1 ms wait, then status polls
// until the board acknowledges; bytes as two halves on DB4-DB7.
#pragma once

#include <cstdint>
#include <string>

namespace pelmora::sim::testing {

class PortAccess {
public:
    virtual ~PortAccess() = default;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
    virtual void wait_ms(double ms) = 0;
};

class LcdHost {
public:
    LcdHost(PortAccess& port, uint16_t base) : port_(port), base_(base) {}

    // Each gives false when the board never acknowledged (the tool's time-out).
    bool bsf_e() { return change(0xFD, 0x02, 0, 0, 0x80, 0); }
    bool bcf_e() { return change(0xFD, 0x00, 0, 0, 0x80, 0x80); }
    bool bsf_rs() { return change(0xF7, 0x08, 0, 0, 0x20, 0x20); }
    bool bcf_rs() { return change(0xF7, 0x00, 0, 0, 0x20, 0); }
    bool bsf_rw() { return change(0xFF, 0x20, 0xFE, 0x01, 0x40, 0x40, true); }
    bool bcf_rw() { return change(0xDF, 0x00, 0xFE, 0x00, 0x40, 0, true); }
    bool power_on() { return change(0xDF, 0x00, 0xFB, 0x04, 0x10, 0, true); }
    bool power_off() { return change(0xFF, 0x20, 0xFB, 0x00, 0x10, 0x10, true); }

    void write_data_port(uint8_t value) {
        port_.out(base_, value);
        port_.wait_ms(1);
    }
    // The tool's read cycle; gives the byte read during the first E pulse.
    bool read_busy_flag(uint8_t* read = nullptr);
    bool write_nibble(uint8_t value, bool rs);  // the upper half of value
    bool write_instruction(uint8_t value) { return write_byte(value, false); }
    bool write_character(uint8_t value) { return write_byte(value, true); }
    bool write_text(const std::string& text);
    // A whole read of both halves: the busy flag and AC (rs false) or data.
    bool read_byte(bool rs, uint8_t* value);
    // The tool's initialisation, with the power kept off for off_ms.
    bool initialise(double off_ms = 10000);

    int polls() const { return polls_; }

private:
    bool change(uint8_t and1, uint8_t or1, uint8_t and2, uint8_t or2, uint8_t mask, uint8_t level,
                bool two_writes = false);
    bool write_byte(uint8_t value, bool rs);

    PortAccess& port_;
    uint16_t base_;
    int polls_ = 0;
};

}  // namespace pelmora::sim::testing
