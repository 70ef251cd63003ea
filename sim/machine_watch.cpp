#include "sim/machine_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>

#include "sim/machine.h"

namespace pelmora::sim {

MachineWatch::MachineWatch(int pc_fd, std::string pc_dir, std::function<void()> changed)
    : pc_fd_(fcntl(pc_fd, F_DUPFD_CLOEXEC, 0)),
      pc_dir_(std::move(pc_dir)),
      changed_(std::move(changed)),
      thread_([this] { watch(); }) {}

MachineWatch::~MachineWatch() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // The thread may be just about to sleep on the machine: wake it until it
    // is gone.
    while (!stopped_) {
        if (machine_) machine_->wake_watchers();
        wake_.wait_for(lock, std::chrono::milliseconds(20));
    }
    lock.unlock();
    thread_.join();
    if (pc_fd_ >= 0) close(pc_fd_);
}

std::shared_ptr<SharedMachine> MachineWatch::current() {
    std::lock_guard<std::mutex> lock(mutex_);
    return machine_;
}

bool MachineWatch::read(uint64_t now, const std::function<void(const MachineState&)>& body, std::string* why) {
    std::shared_ptr<SharedMachine> machine = current();
    std::lock_guard<std::mutex> copying(copy_mutex_);
    if (!copy_) copy_ = std::make_unique<MachineState>();
    uint32_t generation = 0;
    // Plain work under the lock; the view draws from the copy after it.
    auto look = [&](MachineState& s) {
        Machine(s, static_cast<uint32_t>(getpid())).advance(now);
        generation = __atomic_load_n(&s.generation, __ATOMIC_SEQ_CST);
        std::memcpy(static_cast<void*>(copy_.get()), &s, offsetof(MachineState, trace.events));
    };
    if (!machine || !machine->locked_while_current(look)) {
        // Never opened, or the file was reset to another layout or replaced:
        // map what the folder holds now.
        std::shared_ptr<SharedMachine> fresh(SharedMachine::open(pc_fd_, pc_dir_, why));
        if (!fresh || !fresh->locked_while_current(look)) {
            if (fresh) *why = pc_dir_ + "/lpt.shm changed while it was read";
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (machine_) machine_->wake_watchers();  // the thread leaves the old file
        machine_ = fresh;
    }
    body(*copy_);
    std::lock_guard<std::mutex> lock(mutex_);
    seen_ = generation;
    unseen_ = true;
    wake_.notify_all();
    return true;
}

void MachineWatch::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || unseen_; });
        if (stopping_) break;
        unseen_ = false;
        std::shared_ptr<SharedMachine> machine = machine_;
        uint32_t seen = seen_;
        lock.unlock();
        machine->wait_for_change(seen);
        lock.lock();
        if (stopping_) break;
        lock.unlock();
        changed_();
        lock.lock();
    }
    stopped_ = true;
    wake_.notify_all();
}

}  // namespace pelmora::sim
