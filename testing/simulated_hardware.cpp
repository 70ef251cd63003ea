/*
 * Opens the simulated machine that a folder keeps and gives a test access to it under its lock.
 * Reads and changes alike pass through locked(), which brings the machine up to the present before
 * the body runs. text() and trace() work on the copy that state() takes, so the lock is already
 * released while they format or collect. Without a machine they give empty results.
 */
#include "simulated_hardware.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/board_mode.h"
#include "sim/machine.h"
#include "sim/state_text.h"
#include "sim/trace.h"

namespace pelmora::testing {

SimulatedHardware::SimulatedHardware(int folder_fd, const std::string& folder) {
    machine_.reset(sim::SharedMachine::open(folder_fd, folder, &problem_));
}

SimulatedHardware::SimulatedHardware(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        problem_ = folder + ": " + std::strerror(errno);
        return;
    }
    machine_.reset(sim::SharedMachine::open(fd, folder, &problem_));
    // This descriptor is the constructor's own, so it is closed whether or not the machine opened.
    close(fd);
}

SimulatedHardware::~SimulatedHardware() = default;

bool SimulatedHardware::locked(const std::function<void(sim::MachineState&, uint64_t)>& body) {
    if (!machine_) return false;
    return machine_->locked(
        [&](sim::MachineState& s) {
            // Read under the lock and used for both the advance and the body, so the body acts at
            // the very time the state was brought to.
            uint64_t now = sim::now_ns();
            sim::Machine(s, static_cast<uint32_t>(getpid())).advance(now);
            body(s, now);
        },
        &problem_);
}

std::unique_ptr<sim::MachineState> SimulatedHardware::state() {
    // Made before the lock: the copy is all the body does.
    auto copy = std::make_unique<sim::MachineState>();
    // On failure the blank copy is dropped, so a caller cannot take a default state for the
    // machine's.
    return locked([&](sim::MachineState& s, uint64_t) { *copy = s; }) ? std::move(copy) : nullptr;
}

std::string SimulatedHardware::text() {
    auto s = state();
    return s ? sim::text_view(*s) : "";
}

std::vector<sim::TraceEvent> SimulatedHardware::trace() {
    std::vector<sim::TraceEvent> events;
    if (auto s = state()) sim::for_each_event(*s, [&](const sim::TraceEvent& e) { events.push_back(e); });
    return events;
}

bool SimulatedHardware::clear_trace() {
    return locked([](sim::MachineState& s, uint64_t now) { sim::clear_trace(s, sim::trace_mark(s, now)); });
}

bool SimulatedHardware::set_board(const std::string& mode) {
    bool known = false;
    // done says that the body ran, known that the mode was accepted; a refused mode leaves done
    // true, so both are needed.
    bool done = locked([&](sim::MachineState& s, uint64_t now) {
        known = sim::set_board_mode(s, mode, now, static_cast<uint32_t>(getpid()));
    });
    return done && known;
}

}  // namespace pelmora::testing
