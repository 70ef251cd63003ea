// The machine of a PC folder as a long-lived view (a window) follows it: a
// thread of its own sleeps until some process changes the state and then
// says so, once, until the view has read the state again. The state file
// may be reset or replaced meanwhile; the watch maps it again.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/shared_machine.h"

namespace pelmora::sim {

class MachineWatch {
public:
    // The machine of the PC folder held open as pc_fd (pc_dir is its path, for
    // messages); changed() runs on the watch's thread.
    MachineWatch(int pc_fd, std::string pc_dir, std::function<void()> changed);
    ~MachineWatch();
    MachineWatch(const MachineWatch&) = delete;
    MachineWatch& operator=(const MachineWatch&) = delete;

    // Runs body(state) on a copy of the state taken under the lock, the
    // board's line changes due by now carried out, the trace's events left
    // out; false with *why set when the machine cannot be had. The watch
    // sleeps until the state changes from what this read saw.
    bool read(uint64_t now, const std::function<void(const MachineState&)>& body, std::string* why);

private:
    void watch();
    std::shared_ptr<SharedMachine> current();

    const int pc_fd_;  // a descriptor of the watch's own
    const std::string pc_dir_;
    const std::function<void()> changed_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<SharedMachine> machine_;
    std::mutex copy_mutex_;  // one read at a time fills the copy
    std::unique_ptr<MachineState> copy_;
    uint32_t seen_ = 0;      // the generation the last read saw
    bool unseen_ = false;    // a read the watch has not yet slept on
    bool stopping_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace pelmora::sim
