#include "shared_machine.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "machine.h"

namespace pelmora::sim {

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + ts.tv_nsec;
}

namespace {

// The generation is a futex shared by every process that maps the file.
long futex(uint32_t* word, int op, uint32_t value) {
    return syscall(SYS_futex, word, op, value, nullptr, nullptr, 0);
}

void wake_all(MachineState* s) { futex(&s->generation, FUTEX_WAKE, INT_MAX); }

bool valid(const MachineState* s) {
    return s->magic == kMagic && s->version == kFormatVersion && s->size == sizeof(MachineState) &&
           s->module.osc_khz >= kOscMinKhz && s->module.osc_khz <= kOscMaxKhz;  // a divisor of every timing
}

void initialise(MachineState* s) {
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s->lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    Machine::initialise(*s, now_ns());
    s->size = sizeof *s;
    s->version = kFormatVersion;
    __atomic_store_n(&s->magic, kMagic, __ATOMIC_RELEASE);  // last: the state is whole
    wake_all(s);  // watchers of a state laid out afresh look again
}

}  // namespace

SharedMachine* SharedMachine::open(const std::string& pc_dir, std::string* why) {
    std::string path = pc_dir + "/lpt.shm";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The first process lays the state out; the others wait for it here.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st;
    bool fresh = fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(sizeof(MachineState));
    if (fresh && ftruncate(fd, 0) == 0 && ftruncate(fd, sizeof(MachineState)) != 0) {
        *why = path + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    void* p = mmap(nullptr, sizeof(MachineState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        *why = path + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    auto* state = static_cast<MachineState*>(p);
    if (fresh || !valid(state)) initialise(state);
    flock(fd, LOCK_UN);
    return new SharedMachine(state, fd, path);
}

SharedMachine::~SharedMachine() {
    munmap(state_, sizeof *state_);
    close(fd_);
}

void SharedMachine::lock() {
    if (pthread_mutex_lock(&state_->lock) == EOWNERDEAD) pthread_mutex_consistent(&state_->lock);
}

SharedMachine::Watched SharedMachine::watched() const {
    Watched w;
    std::memcpy(w.data(), reinterpret_cast<const unsigned char*>(state_) + kWatchedBegin, kWatchedSize);
    return w;
}

void SharedMachine::unlock(const Watched& before) {
    bool wake = false;
    // A port access always moves the trace's write index; the rest is looked
    // at only when it did not.
    uint64_t written_before;
    std::memcpy(&written_before, before.data() + (offsetof(MachineState, trace.written) - kWatchedBegin), sizeof written_before);
    if (written_before != state_->trace.written ||
        std::memcmp(before.data(), reinterpret_cast<const unsigned char*>(state_) + kWatchedBegin, kWatchedSize) != 0) {
        __atomic_add_fetch(&state_->generation, 1, __ATOMIC_SEQ_CST);
        wake = __atomic_load_n(&state_->watchers, __ATOMIC_SEQ_CST) != 0;
    }
    pthread_mutex_unlock(&state_->lock);
    if (wake) wake_all(state_);
}

// A file cut short would fault on the next access, so a watcher looks at it
// under the file's shared lock, which keeps open() from laying it out anew
// meanwhile.
bool SharedMachine::hold_current() {
    current_guard_.lock();
    while (flock(fd_, LOCK_SH) != 0 && errno == EINTR) {
    }
    struct stat mapped, named;
    bool current = fstat(fd_, &mapped) == 0 && mapped.st_size == static_cast<off_t>(sizeof(MachineState)) &&
                   stat(path_.c_str(), &named) == 0 && named.st_dev == mapped.st_dev &&
                   named.st_ino == mapped.st_ino && valid(state_);
    if (!current) release_current();
    return current;
}

void SharedMachine::release_current() {
    flock(fd_, LOCK_UN);
    current_guard_.unlock();
}

void SharedMachine::wait_for_change(uint32_t seen) {
    if (!hold_current()) return;
    __atomic_add_fetch(&state_->watchers, 1, __ATOMIC_SEQ_CST);
    release_current();
    // Returns at once when the generation moved on before the sleep began.
    futex(&state_->generation, FUTEX_WAIT, seen);
    if (!hold_current()) return;
    // A state laid out afresh meanwhile counts no watchers.
    uint32_t count = __atomic_load_n(&state_->watchers, __ATOMIC_SEQ_CST);
    while (count != 0 && !__atomic_compare_exchange_n(&state_->watchers, &count, count - 1, false, __ATOMIC_SEQ_CST,
                                                      __ATOMIC_SEQ_CST)) {
    }
    release_current();
}

void SharedMachine::wake_watchers() { wake_all(state_); }

}  // namespace pelmora::sim
