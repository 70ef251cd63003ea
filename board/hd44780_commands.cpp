#include "board/hd44780_commands.h"

namespace pelmora::board {
namespace {

using namespace std::chrono_literals;

// The datasheet gives execution times at 270 kHz; the chip counts them in
// oscillator cycles, so at 190 kHz they are 270/190 as long.
constexpr std::chrono::nanoseconds at_190_khz(std::chrono::nanoseconds at_270_khz) { return at_270_khz * 270 / 190; }

constexpr auto kInstruction = at_190_khz(37us);
constexpr auto kData = at_190_khz(37us + 4us);  // tADD: the address counter moves after the write
constexpr auto kClearOrHome = at_190_khz(1520us);
// After the supply rises: more than 40 ms from 2.7 V, which covers the
// 15 ms from 4.5 V and the internal reset's own busy time at 190 kHz.
constexpr auto kPowerOn = 40ms;
// The initialisation by instruction's waits after its first two function sets.
constexpr auto kFirstFunctionSet = 4100us;
constexpr auto kSecondFunctionSet = 100us;

constexpr std::chrono::nanoseconds execution_of(uint8_t instruction) {
    return instruction == 0x01 || (instruction & 0xFE) == 0x02 ? kClearOrHome : kInstruction;
}

}  // namespace

bool Hd44780Commands::write(bool rs, uint8_t byte, std::chrono::nanoseconds execution) {
    // The controller takes a byte when its second half's E falls: only that
    // edge must wait for the last byte's execution.
    if (!bus_.write_half(rs, byte, Clock::time_point{})) return false;
    if (!bus_.write_half(rs, static_cast<uint8_t>(byte << 4), ready_at_)) return false;
    // The edge fell before its acknowledgement was seen: counting from now is on the safe side.
    ready_at_ = Clock::now() + stretched(execution);
    return true;
}

bool Hd44780Commands::write_half(uint8_t half, std::chrono::nanoseconds then_wait) {
    if (!bus_.write_half(false, half, ready_at_)) return false;
    ready_at_ = Clock::now() + stretched(then_wait);
    return true;
}

bool Hd44780Commands::instruction(uint8_t byte) { return write(false, byte, execution_of(byte)); }

bool Hd44780Commands::data(uint8_t byte) { return write(true, byte, kData); }

bool Hd44780Commands::define_glyph(int slot, const Glyph& glyph) {
    if (!instruction(static_cast<uint8_t>(0x40 | ((slot & 7) << 3)))) return false;
    for (uint8_t row : glyph)
        if (!data(row & 0x1F)) return false;
    return true;
}

bool Hd44780Commands::read(bool rs, uint8_t* byte) {
    uint8_t high = 0, low = 0;
    if (!bus_.read_half(rs, ready_at_, &high) || !bus_.read_half(rs, Clock::time_point{}, &low)) return false;
    *byte = static_cast<uint8_t>(high | low >> 4);
    if (rs) ready_at_ = Clock::now() + stretched(kData);
    return true;
}

bool Hd44780Commands::initialise(bool two_lines) {
    if (!bus_.powered() && !bus_.set_power(true)) return false;
    // A display found with its power may have just been given it (a port's
    // claim sets the lines to the port's idle state, which powers it): it
    // is waited for as if it had, which also sees any instruction through.
    ready_at_ = Clock::now() + stretched(kPowerOn);
    // Three 8-bit function sets bring it to the 8-bit interface from any
    // width and half; the fourth, alone, to 4 bits.
    if (!write_half(0x30, kFirstFunctionSet) || !write_half(0x30, kSecondFunctionSet) ||
        !write_half(0x30, kInstruction) || !write_half(0x20, kInstruction))
        return false;
    for (uint8_t byte : {uint8_t(two_lines ? 0x28 : 0x20), uint8_t{0x08}, uint8_t{0x01}, uint8_t{0x06}, uint8_t{0x0C}})
        if (!instruction(byte)) return false;
    return true;
}

}  // namespace pelmora::board
