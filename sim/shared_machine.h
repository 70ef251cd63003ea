// The machine's state in shared memory in the PC folder: mapped once a
// process, every access under its process-shared robust lock.
#pragma once

#include <string>

#include "state.h"

namespace pelmora::sim {

class SharedMachine {
public:
    // Maps (creating and initialising when new or of another format) the
    // machine of the PC folder; nullptr with *why set when it cannot.
    static SharedMachine* open(const std::string& pc_dir, std::string* why);
    ~SharedMachine();

    // Runs body(state) holding the lock. A holder that died leaves the lock
    // to the next one, never locked.
    template <typename Body>
    auto locked(Body body) {
        lock();
        struct Unlock {
            SharedMachine* m;
            ~Unlock() { m->unlock(); }
        } unlock_at_end{this};
        return body(*state_);
    }

private:
    SharedMachine(MachineState* state, int fd) : state_(state), fd_(fd) {}
    void lock();
    void unlock();

    MachineState* state_;
    int fd_;
};

uint64_t now_ns();

}  // namespace pelmora::sim
