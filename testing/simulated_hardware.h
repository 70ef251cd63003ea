// The simulated LPT port, interface board and display that a folder keeps
// (a PC's, or the hardware behind the ppdev stand-in), read and set in the
// test's own process through the simulator's interface: what a test checks
// of what other processes and libraries did to the hardware, and the faults
// it puts into it, without reading any program's output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/shared_machine.h"
#include "sim/state.h"

namespace pelmora::testing {

class SimulatedHardware {
public:
    // The machine that folder keeps, laid out when new; folder_fd, when
    // given, is the folder held open (it stays the caller's).
    explicit SimulatedHardware(const std::string& folder);
    SimulatedHardware(int folder_fd, const std::string& folder);
    ~SimulatedHardware();
    SimulatedHardware(SimulatedHardware&&) = default;

    // Empty while the machine is mapped; else why not.
    const std::string& problem() const { return problem_; }

    // Runs body(state, now) under the machine's lock, the board's line
    // changes that are due by now carried out first; false when it cannot.
    bool locked(const std::function<void(sim::MachineState&, uint64_t now)>& body);

    // A copy of the whole state, brought up to now; nullptr when there is none.
    std::unique_ptr<sim::MachineState> state();
    // The visible lines, one a line, exactly as wide as the module.
    std::string text();
    // The events of the trace still held, oldest first.
    std::vector<sim::TraceEvent> trace();
    bool clear_trace();
    // The board in a fault mode, as `lcd board` names it.
    bool set_board(const std::string& mode);

private:
    std::unique_ptr<sim::SharedMachine> machine_;
    std::string problem_;
};

}  // namespace pelmora::testing
