#include "sim/shared_machine.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include "pelmora/host.h"
#include "pelmora/messages.h"
#include "pelmora/waits.h"
#include "sim/machine.h"
#include "sim/state_check.h"

namespace pelmora::sim {

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + ts.tv_nsec;
}

namespace {

constexpr const char* kStateFile = "lpt.shm";
constexpr off_t kSize = sizeof(MachineState);

// Byte locks past the state's end (no block is needed for them): one that
// orders the taking of slots and of dead holders' locks, then a slot each.
constexpr off_t kSlotsLock = off_t(1) << 40;
constexpr off_t kFirstSlot = kSlotsLock + 1;

// The lock word: the holder's slot + 1, and a bit for sleepers.
constexpr uint32_t kWaiters = 0x80000000u;
constexpr uint32_t kHolder = ~kWaiters;
// How long a waiter sleeps before it asks whether the holder still lives.
constexpr long kHolderCheckNs = 20'000'000;

long futex(uint32_t* word, int op, uint32_t value, const timespec* timeout = nullptr) {
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

void wake_all(MachineState* s) { futex(&s->generation, FUTEX_WAKE, INT_MAX); }

bool byte_lock(int fd, off_t at, short type, bool wait) { return files::lock_range(fd, type, at, 1, wait); }

// take() tried again in short steps as long as the thread's waits may last,
// or once, waiting, when they are not bounded.
template <typename Take>
bool within_bound(Take take) {
    if (!waits::bounded()) return take(true);
    auto started = waits::Clock::now();
    while (!take(false)) {
        if ((errno != EAGAIN && errno != EACCES && errno != EWOULDBLOCK && errno != EINTR) ||
            waits::must_end(waits::Clock::now() - started))
            return false;
        usleep(1000);
    }
    return true;
}

bool cas(uint32_t* word, uint32_t expected, uint32_t desired) {
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

bool header_damaged(const MachineState* s, std::string* what) {
    if (s->magic == kMagic && s->version == kFormatVersion && s->size == sizeof *s) return false;
    *what = "its header is not this format's";
    return true;
}

// Whether a watcher may go on using the mapping: the header this format's,
// and the oscillator, a divisor of every timing, in range.
bool valid(const MachineState* s) {
    std::string unused;
    return !header_damaged(s, &unused) && s->module.osc_khz >= kOscMinKhz && s->module.osc_khz <= kOscMaxKhz;
}

// The host's boot as a tag: the monotonic times of another boot mean
// nothing in this one.
uint32_t host_boot_tag() {
    static const uint32_t tag = [] {
        uint32_t hash = 2166136261u;
        for (unsigned char c : files::host_boot_id()) hash = (hash ^ c) * 16777619u;
        return hash;
    }();
    return tag;
}

void initialise(MachineState* s) {
    uint32_t generation = s->generation + 1;  // a watcher sees it move
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->generation = generation;
    Machine::initialise(*s, now_ns());
    s->host_boot = host_boot_tag();
    s->size = sizeof *s;
    s->version = kFormatVersion;
    __atomic_store_n(&s->magic, kMagic, __ATOMIC_RELEASE);  // last: the state is whole
    wake_all(s);  // watchers of a state laid out afresh look again
}

// The state file mapped whole, its size checked and its blocks reserved;
// *fresh when it was empty, *damage when it had another size. nullptr with
// *why set when it cannot be.
MachineState* map_state(int fd, const std::string& path, bool* fresh, std::string* damage, std::string* why) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    *fresh = st.st_size == 0;
    if (!*fresh && st.st_size != kSize)
        *damage = "it is " + std::to_string(st.st_size) + " bytes, not " + std::to_string(kSize);
    if (st.st_size > kSize && ftruncate(fd, kSize) != 0) {
        *why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // Blocks reserved now, a full disk is this error and never a fault on a
    // page of the mapping.
    if (!files::reserve(fd, path, kSize, why)) return nullptr;
    void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        *why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    return static_cast<MachineState*>(p);
}

void report_damage(const std::string& path, const std::string& what) {
    messages::say(messages::Severity::Warning,
                  "the simulated hardware's state was damaged and has been reset (" + path + ": " + what + ")");
}

}  // namespace

SharedMachine* SharedMachine::open(int folder_fd, const std::string& folder, std::string* why) {
    int fd = files::open_private(folder_fd, folder, kStateFile, O_RDWR | O_CREAT, why);
    if (fd < 0) return nullptr;
    std::string path = folder + "/" + kStateFile;
    // The first process lays the state out; the others wait for it here.
    if (!within_bound([&](bool wait) {
            int taken;
            while ((taken = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR && wait) {
            }
            return taken == 0;
        })) {
        *why = folder + "/" + kStateFile + ": another process is laying it out and does not finish";
        close(fd);
        return nullptr;
    }
    bool fresh = false;
    std::string damage;
    MachineState* state = map_state(fd, path, &fresh, &damage, why);
    if (state && !within_bound([&](bool wait) { return byte_lock(fd, kSlotsLock, F_WRLCK, wait); })) {
        *why = path + ": " + std::strerror(errno);
        munmap(state, kSize);
        state = nullptr;
    }
    if (!state) {
        close(fd);  // its locks go with it
        return nullptr;
    }
    std::unique_ptr<SharedMachine> machine(new SharedMachine(state, fd, fcntl(folder_fd, F_DUPFD_CLOEXEC, 0), 0, path));
    bool laid_out = machine->lay_out(fresh || !damage.empty(), &damage);
    bool slot = laid_out && machine->claim_slot();
    byte_lock(fd, kSlotsLock, F_UNLCK, false);
    flock(fd, LOCK_UN);
    if (!laid_out || !slot) {
        *why = laid_out ? path + ": " + std::strerror(errno) : machine->fault();
        return nullptr;
    }
    if (!fresh && damage.empty() && !machine->check(&damage, why)) return nullptr;
    if (!damage.empty()) report_damage(path, damage);
    return machine.release();
}

bool SharedMachine::lay_out(bool afresh, std::string* damage) {
    return files::guard_mapping(state_, sizeof *state_, [&] {
        if (afresh || header_damaged(state_, damage)) {
            initialise(state_);
        } else if (state_->host_boot != host_boot_tag()) {
            // The host went down since, and the board and display with it:
            // they come up as a fresh machine, which is no damage. Its lock
            // word names a holder of that boot, never one of this.
            initialise(state_);
        }
    });
}

// A word left naming this slot by a holder that died is this process's to
// take over: the check of the state does, at once.
bool SharedMachine::claim_slot() {
    while (!byte_lock(fd_, kFirstSlot + slot_, F_WRLCK, false)) {
        if (errno != EAGAIN && errno != EACCES) return false;
        ++slot_;
    }
    return true;
}

bool SharedMachine::check(std::string* damage, std::string* why) {
    return locked(
        [&](MachineState& s) {
            if (!check_state(s, now_ns(), damage)) Machine::initialise(s, now_ns());
        },
        why);
}

SharedMachine::~SharedMachine() {
    munmap(state_, sizeof *state_);
    close(fd_);
    if (folder_fd_ >= 0) close(folder_fd_);
}

bool SharedMachine::slot_held(uint32_t slot) const {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = kFirstSlot + slot;
    range.l_len = 1;
    // What cannot be asked counts as held: waiting on is never wrong.
    return fcntl(fd_, F_OFD_GETLK, &range) != 0 || range.l_type != F_UNLCK;
}

bool SharedMachine::lock_slots() {
    // A process stopped while it took a slot holds this lock.
    return holding_slots_ = within_bound([&](bool wait) { return byte_lock(fd_, kSlotsLock, F_WRLCK, wait); });
}

void SharedMachine::unlock_slots() {
    if (holding_slots_) byte_lock(fd_, kSlotsLock, F_UNLCK, false);
    holding_slots_ = false;
}

bool SharedMachine::lock() {
    uint32_t* word = &state_->lock;
    const uint32_t me = slot_ + 1;
    bool taken_over = false;
    if (!cas(word, 0, me)) {
        auto started = waits::Clock::now();
        while (true) {
            uint32_t seen = __atomic_load_n(word, __ATOMIC_RELAXED);
            // Woken, the new holder keeps the bit: others may sleep still.
            if (seen == 0) {
                if (cas(word, 0, me | kWaiters)) break;
                continue;
            }
            if (!(seen & kWaiters)) {
                if (!cas(word, seen, seen | kWaiters)) continue;
                seen |= kWaiters;
            }
            // A holder that lives but does not let go (a process stopped in
            // its access) holds up a bounded waiter no longer than its bound.
            auto waited = waits::Clock::now() - started;
            if (waits::must_end(waited)) return false;
            long nap = std::min<long>(kHolderCheckNs, std::chrono::nanoseconds(waits::left(waited)).count());
            timespec wait = {0, std::max(nap, 1000L)};
            if (futex(word, FUTEX_WAIT, seen, &wait) != 0 && errno == ETIMEDOUT) {
                if (!lock_slots()) continue;
                // The slot cannot be taken anew meanwhile: it is taken under
                // the same lock.
                if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == seen && !slot_held((seen & kHolder) - 1))
                    taken_over = cas(word, seen, me | kWaiters);
                unlock_slots();
                if (taken_over) break;
            }
        }
    }
    holding_lock_ = true;
    if (taken_over) {
        // Its holder died half way through a change, perhaps.
        damage_.clear();
        if (!check_state(*state_, now_ns(), &damage_)) {
            Machine::initialise(*state_, now_ns());
            report_damage(path_, damage_);
        }
    }
    std::memcpy(before_.data(), reinterpret_cast<const unsigned char*>(state_) + kWatchedBegin, kWatchedSize);
    return true;
}

void SharedMachine::unlock() {
    bool wake = false;
    // A port access always moves the trace's write index; the rest is looked
    // at only when it did not.
    uint64_t written_before;
    std::memcpy(&written_before, before_.data() + (offsetof(MachineState, trace.written) - kWatchedBegin),
                sizeof written_before);
    if (written_before != state_->trace.written ||
        std::memcmp(before_.data(), reinterpret_cast<const unsigned char*>(state_) + kWatchedBegin, kWatchedSize) != 0) {
        __atomic_add_fetch(&state_->generation, 1, __ATOMIC_SEQ_CST);
        wake = __atomic_load_n(&state_->watchers, __ATOMIC_SEQ_CST) != 0;
    }
    uint32_t old = __atomic_exchange_n(&state_->lock, 0, __ATOMIC_RELEASE);
    holding_lock_ = false;
    if (old & kWaiters) futex(&state_->lock, FUTEX_WAKE, 1);
    if (wake) wake_all(state_);
}

void SharedMachine::let_go() {
    unlock_slots();
    if (!holding_lock_) return;
    holding_lock_ = false;
    // The word itself may be out of reach now; then so it is for everyone.
    files::guard_mapping(state_, sizeof *state_, [this] {
        if (__atomic_exchange_n(&state_->lock, 0, __ATOMIC_RELEASE) & kWaiters) futex(&state_->lock, FUTEX_WAKE, 1);
    });
}

std::string SharedMachine::fault() const { return files::mapping_fault(fd_, path_, sizeof *state_); }

// A file cut short or laid out anew would mislead a watcher, so it looks at
// it under the file's shared lock, which keeps open() from laying it out
// anew meanwhile.
bool SharedMachine::hold_current() {
    current_guard_.lock();
    while (flock(fd_, LOCK_SH) != 0 && errno == EINTR) {
    }
    struct stat mapped, named;
    bool current = fstat(fd_, &mapped) == 0 && mapped.st_size == kSize &&
                   fstatat(folder_fd_, kStateFile, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                   named.st_dev == mapped.st_dev && named.st_ino == mapped.st_ino;
    if (current && !files::guard_mapping(state_, sizeof *state_, [&] { current = valid(state_); })) current = false;
    if (!current) release_current();
    return current;
}

void SharedMachine::release_current() {
    flock(fd_, LOCK_UN);
    current_guard_.unlock();
}

void SharedMachine::wait_for_change(uint32_t seen) {
    if (!hold_current()) return;
    bool counted = files::guard_mapping(state_, sizeof *state_,
                                        [&] { __atomic_add_fetch(&state_->watchers, 1, __ATOMIC_SEQ_CST); });
    release_current();
    if (!counted) return;
    // Returns at once when the generation moved on before the sleep began.
    futex(&state_->generation, FUTEX_WAIT, seen);
    if (!hold_current()) return;
    // A state laid out afresh meanwhile counts no watchers.
    files::guard_mapping(state_, sizeof *state_, [&] {
        uint32_t count = __atomic_load_n(&state_->watchers, __ATOMIC_SEQ_CST);
        while (count != 0 && !__atomic_compare_exchange_n(&state_->watchers, &count, count - 1, false,
                                                          __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
        }
    });
    release_current();
}

void SharedMachine::wake_watchers() { wake_all(state_); }

void SharedMachine::let_go_of_folder() {
    if (folder_fd_ >= 0) close(folder_fd_);
    folder_fd_ = -1;
}

}  // namespace pelmora::sim
