// The simulated LPT port, interface board and display, shared by every
// process of the PC.
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "backends.h"
#include "pelmora/messages.h"
#include "pelmora/pc_folder.h"
#include "pelmora/pc_store.h"
#include "pelmora/registry_store.h"
#include "sim/machine.h"
#include "sim/shared_machine.h"
#include "win_errors.h"

namespace pelmora::ports {
namespace {

uint32_t cached_pid = 0;
void forget_pid() { cached_pid = 0; }

uint32_t pid() {
    if (cached_pid == 0) {
        static bool registered = pthread_atfork(nullptr, nullptr, forget_pid) == 0;
        (void)registered;
        cached_pid = static_cast<uint32_t>(getpid());
    }
    return cached_pid;
}

// How often a port whose state file failed is looked at again.
constexpr std::chrono::milliseconds kLookAgainEvery{200};

class SimBackend : public Backend {
public:
    SimBackend(sim::SharedMachine* machine, uint16_t base) : machine_(machine), base_(base) {}

    DWORD in(uint16_t port, uint8_t* value) override {
        return access([&](sim::Machine& m) { *value = m.in(port, sim::now_ns()); });
    }
    DWORD out(uint16_t port, uint8_t value) override {
        return access([&](sim::Machine& m) { m.out(port, value, sim::now_ns()); });
    }
    // The state stays mapped: it is the port.
    void before_user_change() override {
        if (machine_) machine_->let_go_of_folder();
    }

private:
    // One access under the machine's lock. A file that could not back it
    // (cut short from outside, a full disk) fails the accesses, said once,
    // until it is whole again: the next program of the PC lays it out anew
    // in place, and the mapping is tried again every kLookAgainEvery. A
    // lock that another process holds and does not let go fails this access
    // alone.
    template <typename Body>
    DWORD access(Body body) {
        if (failed_ && !look_again()) return ERROR_GEN_FAILURE;
        std::string why;
        if (machine_->locked(
                [&](sim::MachineState& s) {
                    s.port.base = base_;
                    sim::Machine m(s, pid());
                    body(m);
                },
                &why)) {
            failed_ = false;
            held_up_ = false;
            return ERROR_SUCCESS;
        }
        if (machine_->held_up()) {
            if (!held_up_) messages::say(messages::Severity::Error, "the simulated port cannot be used now: " + why);
            held_up_ = true;
            return ERROR_BUSY;
        }
        if (!failed_) messages::say(messages::Severity::Error, "the simulated port failed: " + why);
        failed_ = true;
        looked_at_ = std::chrono::steady_clock::now();
        return ERROR_GEN_FAILURE;
    }

    bool look_again() {
        auto now = std::chrono::steady_clock::now();
        if (now - looked_at_ < kLookAgainEvery) return false;
        looked_at_ = now;
        return true;
    }

    std::unique_ptr<sim::SharedMachine> machine_;
    uint16_t base_;
    bool failed_ = false;
    bool held_up_ = false;
    std::chrono::steady_clock::time_point looked_at_{};
};

}  // namespace

std::unique_ptr<Backend> make_sim_backend() {
    std::string why;
    sim::SharedMachine* machine = pc::dir_fd() < 0 ? nullptr : sim::SharedMachine::open(pc::dir_fd(), pc::dir(), &why);
    if (!machine) {
        report_unusable_port("the simulated port cannot be opened: " + why);
        return make_unusable_backend(ERROR_GEN_FAILURE);
    }
    return std::make_unique<SimBackend>(machine, lpt1_base_from_pnp());
}

bool simulated_module(int* columns, int* rows) {
    if (pc::setting("ports").value_or("sim") != "sim" || pc::dir_fd() < 0) return false;
    std::string why;
    std::unique_ptr<sim::SharedMachine> machine(sim::SharedMachine::open(pc::dir_fd(), pc::dir(), &why));
    if (!machine) return false;
    return machine->locked(
        [&](sim::MachineState& s) {
            *columns = s.module.columns;
            *rows = s.module.rows;
        },
        &why);
}

SimulatedDisplay simulated_display() {
    if (pc::setting("ports").value_or("sim") != "sim" || pc::dir_fd() < 0) return SimulatedDisplay::NotSimulated;
    std::string why;
    std::unique_ptr<sim::SharedMachine> machine(sim::SharedMachine::open(pc::dir_fd(), pc::dir(), &why));
    if (!machine) return SimulatedDisplay::NotSimulated;
    SimulatedDisplay found = SimulatedDisplay::NotSimulated;
    bool read = machine->locked(
        [&](sim::MachineState& s) {
            if (s.board.fault == sim::BoardFault::Unplugged || s.board.fault == sim::BoardFault::Dead) return;
            found = !s.lcd.powered ? SimulatedDisplay::Unpowered
                    : s.lcd.DL     ? SimulatedDisplay::NotInitialised
                                   : SimulatedDisplay::Ready;
        },
        &why);
    return read ? found : SimulatedDisplay::NotSimulated;
}

bool simulated_rom(std::string* rom) {
    if (pc::setting("ports").value_or("sim") != "sim" || pc::dir_fd() < 0) return false;
    std::string why;
    std::unique_ptr<sim::SharedMachine> machine(sim::SharedMachine::open(pc::dir_fd(), pc::dir(), &why));
    if (!machine) return false;
    return machine->locked([&](sim::MachineState& s) { *rom = s.module.rom == sim::Rom::A02 ? "A02" : "A00"; }, &why);
}

std::unique_ptr<Backend> make_backend() {
    std::string chosen = pc::setting("ports").value_or("sim");
    if (chosen == "ioperm") return make_ioperm_backend();
    if (chosen.rfind("ppdev:", 0) == 0) return make_ppdev_backend(chosen.substr(6));
    return make_sim_backend();
}

}  // namespace pelmora::ports
