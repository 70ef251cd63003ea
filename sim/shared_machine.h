// The machine's state in shared memory in the PC folder: mapped once a
// process, every access under its process-shared robust lock. Whoever
// follows it for long (a window) sleeps until a change wakes it.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <string>

#include "state.h"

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

    // Runs body(state) holding the lock. A holder that died leaves the lock
    // to the next one, never locked. When the body changed the state, the
    // generation moves on and the watchers wake.
    template <typename Body>
    auto locked(Body body) {
        lock();
        Watched before = watched();
        struct Unlock {
            SharedMachine* m;
            const Watched& before;
            ~Unlock() { m->unlock(before); }
        } unlock_at_end{this, before};
        return body(*state_);
    }

    // For a long-lived watcher: runs body like locked(), but only while the
    // mapping is still the PC's machine file, whole and valid. False, body
    // not run, when the file was cut, reset to another format or replaced:
    // open the machine again.
    template <typename Body>
    bool locked_while_current(Body body) {
        if (!hold_current()) return false;
        locked(body);
        release_current();
        return true;
    }
    // Sleeps until the state's generation is other than seen, the file
    // stops being current, or wake_watchers() is called.
    void wait_for_change(uint32_t seen);
    void wake_watchers();

private:
    // Everything that a change can touch but the lock, the generation and
    // the trace's events (an event always moves the write index).
    static constexpr size_t kWatchedBegin = offsetof(MachineState, port);
    static constexpr size_t kWatchedSize = offsetof(MachineState, trace.events) - kWatchedBegin;
    using Watched = std::array<unsigned char, kWatchedSize>;

    SharedMachine(MachineState* state, int fd, int folder_fd, std::string path)
        : state_(state), fd_(fd), folder_fd_(folder_fd), path_(std::move(path)) {}
    void lock();
    void unlock(const Watched& before);
    Watched watched() const;
    bool hold_current();
    void release_current();

    MachineState* state_;
    int fd_;
    int folder_fd_;  // the folder's, held to see whether the name still is this file
    std::string path_;
    std::mutex current_guard_;  // one holder of the file's shared lock at a time in this process
};

uint64_t now_ns();

}  // namespace pelmora::sim
