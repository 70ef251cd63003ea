// The display's bus over the interface board: every line change
// acknowledged at the board's own pace, and only the lines that must change
// are changed, so RS and RW stay put between transfers of the same kind.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "board/display_bus.h"
#include "board/line_changes.h"

namespace pelmora::board {

// The port's registers, as one who holds the display reaches them.
class Registers {
public:
    virtual ~Registers() = default;
    virtual uint8_t read_control() = 0;
    virtual void write_control(uint8_t value) = 0;
    virtual uint8_t read_status() = 0;
    virtual void write_data(uint8_t value) = 0;
    // The data lines as the port reads them (what the display drives, with
    // the direction bit set).
    virtual uint8_t read_data() = 0;
    // Why the port cannot carry accesses out; empty while it can.
    virtual std::string port_fault() = 0;
};

// What to check when the board does not acknowledge a line change: said by
// the tool and by LCDd's driver alike.
constexpr const char* kUnacknowledgedAdvice =
    "check the cable between the port and the board, the board's power supply, and the port's mode "
    "(bidirectional: PS/2, EPP or ECP in the firmware setup)";

class BoardBus : public DisplayBus {
public:
    // How long a line change may take before the board counts as silent.
    static constexpr std::chrono::milliseconds kAcknowledgeLimit{255};

    explicit BoardBus(Registers& registers) : registers_(registers) {}

    // Starts afresh from the control register, no line taken as standing
    // where it asks (a board may not have carried a change out): at the
    // start, and after a fault.
    void resync();

    bool powered() override;
    bool set_power(bool on) override;
    bool write_half(bool rs, uint8_t half, Clock::time_point not_before) override;
    bool read_half(bool rs, Clock::time_point not_before, uint8_t* half) override;

    // Why the last transfer failed: the port, or the line change the board
    // did not acknowledge.
    const std::string& fault() const { return fault_; }
    // Whether it failed because the board did not acknowledge a line change.
    bool unacknowledged() const { return unacknowledged_; }

    // Asked while a line change waits for its acknowledgement: true cuts the
    // transfer short, which then fails with cut_short() (the display may be
    // left in the middle of a byte: bring it up again before it is used).
    void set_give_up(bool (*give_up)()) { give_up_ = give_up; }
    bool cut_short() const { return cut_short_; }
    // How long the line changes waited for the board so far.
    Clock::duration awaited() const { return awaited_; }

    // The line changes made so far: the board's share of the work.
    uint64_t line_changes() const { return line_changes_; }

private:
    class Port;
    bool set_line(Line line, bool level);
    bool port_ok();

    Registers& registers_;
    uint8_t control_ = 0;
    uint8_t known_ = 0;  // the lines whose level the board acknowledged to this bus
    int data_ = -1;  // the data register as last written; -1 when not known
    std::string fault_;
    bool unacknowledged_ = false;
    bool cut_short_ = false;
    bool (*give_up_)() = nullptr;
    uint64_t line_changes_ = 0;
    Clock::duration awaited_{};
};

}  // namespace pelmora::board
