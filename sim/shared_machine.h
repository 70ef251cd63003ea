// The machine's state in shared memory in the PC folder: mapped once a
// process, every access under the machine's lock. Whoever follows it for
// long (a window) sleeps until a change wakes it.
//
// The lock is a word in the state that names its holder by a slot: a lock
// on a byte of the file, held by each process that maps the machine for as
// long as it does. The kernel lets the slot go when its process dies, so a
// waiter that finds the holder's slot free takes the lock over, whatever
// PID namespace either lives in, and a word that names no slot held (a
// copied folder) holds no one up. An uncontended access makes no system call.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <string>

#include "pelmora/mapping_guard.h"
#include "sim/state.h"

namespace pelmora::sim {

class SharedMachine {
public:
    // Maps the machine kept in a folder (the PC's), held open as folder_fd
    // (folder is its path, for messages), laying it out when new. A state
    // that is damaged or of another format is never used: it is reset, and
    // that said on standard error. nullptr with *why set when it cannot be
    // had (a full disk, a file that is not the user's).
    static SharedMachine* open(int folder_fd, const std::string& folder, std::string* why);
    ~SharedMachine();

    // Runs body(state) holding the lock. When the body changed the state,
    // the generation moves on and the watchers wake. False with *why set
    // when the file could not back the state (cut short from outside, a full
    // disk): the body was left at the access that faulted, so it does plain
    // work only, owning nothing a destructor would let go (copy out what is
    // to be shown, and show it after). Open the machine again after a false.
    //
    // A thread whose waits are bounded (pelmora/waits.h) gives up the lock
    // that another process holds and does not let go (one stopped in its
    // access) within its bound: then false too, with held_up() and *why
    // set, and nothing to open again.
    template <typename Body>
    bool locked(Body&& body, std::string* why) {
        std::lock_guard<std::mutex> one_thread(thread_lock_);
        held_up_ = false;
        bool whole = guarded_run([&] { body(*state_); });
        if (!whole) *why = fault();
        else if (held_up_) *why = "the simulated hardware is held by another process, which does not let go of it";
        return whole && !held_up_;
    }
    // Whether the last locked() gave up the lock that another process held.
    bool held_up() const { return held_up_; }

    // For a long-lived watcher: runs body like locked(), but only while the
    // mapping is still the PC's machine file, whole and valid. False, body
    // not run or left, when the file was cut, reset to another format or
    // replaced: open the machine again.
    template <typename Body>
    bool locked_while_current(Body&& body) {
        if (!hold_current()) return false;
        std::string unused;
        bool whole = locked(body, &unused);
        release_current();
        return whole;
    }
    // Sleeps until the state's generation is other than seen, the file
    // stops being current, or wake_watchers() is called.
    void wait_for_change(uint32_t seen);
    void wake_watchers();

    // Lets go of the folder's descriptor, before the process changes its
    // user: the state stays mapped, and the mapping is never found current.
    void let_go_of_folder();

private:
    // Everything that a change can touch but the lock, the generation and
    // the trace's events (an event always moves the write index).
    static constexpr size_t kWatchedBegin = offsetof(MachineState, port);
    static constexpr size_t kWatchedSize = offsetof(MachineState, trace.events) - kWatchedBegin;
    using Watched = std::array<unsigned char, kWatchedSize>;

    SharedMachine(MachineState* state, int fd, int folder_fd, uint32_t slot, std::string path)
        : state_(state), fd_(fd), folder_fd_(folder_fd), slot_(slot), path_(std::move(path)) {}

    // Runs run() between lock() and unlock(), guarded; after a fault lets
    // go of what it held.
    template <typename Run>
    bool guarded_run(Run&& run) {
        bool whole = files::guard_mapping(state_, sizeof *state_, [&] {
            if (!lock()) {
                held_up_ = true;
                return;
            }
            run();
            unlock();
        });
        if (!whole) let_go();
        return whole;
    }
    // The parts of open(): the state laid out when it must be (afresh, or
    // when its header is not this format's, said in *damage), a slot of this
    // mapping's own, and a state laid out before checked whole and reset when
    // it is not sound.
    bool lay_out(bool afresh, std::string* damage);
    bool claim_slot();
    bool check(std::string* damage, std::string* why);
    bool lock();
    void unlock();
    void let_go();
    void take_over_if_gone(uint32_t seen);
    bool slot_held(uint32_t slot) const;
    bool lock_slots();
    void unlock_slots();
    std::string fault() const;
    bool hold_current();
    void release_current();

    MachineState* state_;
    int fd_;
    int folder_fd_;  // the folder's, held to see whether the name still is this file
    uint32_t slot_;  // this mapping's slot, as the lock word names it
    std::string path_;
    std::mutex thread_lock_;     // one thread of this process at a time holds the machine's lock
    std::mutex current_guard_;   // one holder of the file's shared lock at a time in this process
    // What a fault must undo; read after the guard, so kept here, not on the stack.
    bool holding_lock_ = false;
    bool held_up_ = false;
    bool holding_slots_ = false;
    Watched before_{};
    std::string damage_;
};

uint64_t now_ns();

}  // namespace pelmora::sim
