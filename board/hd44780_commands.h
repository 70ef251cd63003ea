// The HD44780's commands in 4-bit transfers over a display bus: the
// initialisation, instructions, data, CGRAM. Every byte respects the
// controller's execution time at the slowest oscillator of the datasheet's
// range, 190 kHz, by the clock: the byte after it completes no sooner.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "board/display_bus.h"

namespace pelmora::board {

using Glyph = std::array<uint8_t, 8>;  // a row a byte, the leftmost dot in bit 4

class Hd44780Commands {
public:
    explicit Hd44780Commands(DisplayBus& bus) : bus_(bus) {}

    // Brings the display up: powers it, when it has no power, and waits out
    // its reset, powered or not; then initialises it by instruction, which
    // takes it from any interface width and half to 4 bits, blank, display
    // on, cursor off.
    bool initialise(bool two_lines);

    bool instruction(uint8_t byte);
    bool data(uint8_t byte);
    bool set_ddram_address(uint8_t address) { return instruction(static_cast<uint8_t>(0x80 | (address & 0x7F))); }
    // The glyph of character code slot (0-7); the address counter is left in CGRAM.
    bool define_glyph(int slot, const Glyph& glyph);
    // A byte read back once the last one executed: with rs the data at the
    // address counter (which then moves on), else the busy flag (bit 7) and
    // the address counter.
    bool read(bool rs, uint8_t* byte);

    // Every wait times factor, for modules slower than the datasheet's range.
    void set_delay_factor(int factor) { delay_factor_ = factor; }

private:
    bool write(bool rs, uint8_t byte, std::chrono::nanoseconds execution);
    // One half alone: the initialisation's 8-bit function sets.
    bool write_half(uint8_t half, std::chrono::nanoseconds then_wait);

    std::chrono::nanoseconds stretched(std::chrono::nanoseconds wait) const { return wait * delay_factor_; }

    DisplayBus& bus_;
    Clock::time_point ready_at_{};  // the controller is busy until then
    int delay_factor_ = 1;
};

}  // namespace pelmora::board
