// A host that drives the display the way the tool does: the board's line
// changes at the tool's pace, bytes as two halves on DB4-DB7.
#pragma once

#include <cstdint>
#include <string>

#include "board/line_changes.h"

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
    bool bsf_e() { return change(board::Line::E, true); }
    bool bcf_e() { return change(board::Line::E, false); }
    bool bsf_rs() { return change(board::Line::Rs, true); }
    bool bcf_rs() { return change(board::Line::Rs, false); }
    bool bsf_rw() { return change(board::Line::Rw, true); }
    bool bcf_rw() { return change(board::Line::Rw, false); }
    bool power_on() { return change(board::Line::Power, true); }
    bool power_off() { return change(board::Line::Power, false); }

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
    bool change(board::Line line, bool level);
    bool write_byte(uint8_t value, bool rs);

    PortAccess& port_;
    uint16_t base_;
    int polls_ = 0;
};

}  // namespace pelmora::sim::testing
