// The simulated LPT port, interface board and display, shared by every
// process of the PC.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "backends.h"
#include "machine.h"
#include "pelmora/pc.h"
#include "pelmora/registry_store.h"
#include "shared_machine.h"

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

class SimBackend : public Backend {
public:
    SimBackend(sim::SharedMachine* machine, uint16_t base) : machine_(machine), base_(base) {}
    ~SimBackend() override { delete machine_; }

    uint8_t in(uint16_t port) override {
        return machine_->locked([&](sim::MachineState& s) {
            s.port.base = base_;
            return sim::Machine(s, pid()).in(port, sim::now_ns());
        });
    }
    void out(uint16_t port, uint8_t value) override {
        machine_->locked([&](sim::MachineState& s) {
            s.port.base = base_;
            sim::Machine(s, pid()).out(port, value, sim::now_ns());
        });
    }

private:
    sim::SharedMachine* machine_;
    uint16_t base_;
};

// A PC whose hardware cannot be had: every port reads as nothing there.
class AbsentBackend : public Backend {
public:
    uint8_t in(uint16_t) override { return 0xFF; }
    void out(uint16_t, uint8_t) override {}
};

}  // namespace

std::unique_ptr<Backend> make_sim_backend() {
    std::string why;
    sim::SharedMachine* machine = pc::dir().empty() ? nullptr : sim::SharedMachine::open(pc::dir(), &why);
    if (!machine) {
        std::fprintf(stderr, "pelmora: the simulated port cannot be opened: %s\n", why.c_str());
        return std::make_unique<AbsentBackend>();
    }
    return std::make_unique<SimBackend>(machine, lpt1_base_from_pnp());
}

std::unique_ptr<Backend> make_backend() {
    std::string chosen = pc::setting("ports").value_or("sim");
    if (chosen == "ioperm") return make_ioperm_backend();
    if (chosen.rfind("ppdev:", 0) == 0) return make_ppdev_backend(chosen.substr(6));
    return make_sim_backend();
}

}  // namespace pelmora::ports
