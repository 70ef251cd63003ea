#include "shared_machine.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "machine.h"
#include "pelmora/host.h"
#include "state_check.h"

namespace pelmora::sim {

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + ts.tv_nsec;
}

namespace {

constexpr const char* kStateFile = "lpt.shm";

// The generation is a futex shared by every process that maps the file.
long futex(uint32_t* word, int op, uint32_t value) {
    return syscall(SYS_futex, word, op, value, nullptr, nullptr, 0);
}

void wake_all(MachineState* s) { futex(&s->generation, FUTEX_WAKE, INT_MAX); }

void init_lock(pthread_mutex_t* lock) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// Whether the lock is one that can be taken: of the kind it was made, and
// not held by a thread that is gone without the kernel letting go for it
// (which only a damaged lock word can say). Reads glibc's lock word.
bool lock_damaged(MachineState* s, std::string* what) {
    static const int kind = [] {
        pthread_mutex_t reference;
        init_lock(&reference);
        int k = reference.__data.__kind;
        pthread_mutex_destroy(&reference);
        return k;
    }();
    if (s->lock.__data.__kind != kind) {
        *what = "its lock is of kind " + std::to_string(s->lock.__data.__kind);
        return true;
    }
    int word = __atomic_load_n(&s->lock.__data.__lock, __ATOMIC_ACQUIRE);
    pid_t owner = word & FUTEX_TID_MASK;
    if (owner == 0 || (word & FUTEX_OWNER_DIED) || kill(owner, 0) == 0 || errno != ESRCH) return false;
    // Gone, and the word unchanged since: no holder will ever let it go.
    if (__atomic_load_n(&s->lock.__data.__lock, __ATOMIC_ACQUIRE) != word) return false;
    *what = "its lock is held by thread " + std::to_string(owner) + ", which does not exist";
    return true;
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
    init_lock(&s->lock);
    Machine::initialise(*s, now_ns());
    s->host_boot = host_boot_tag();
    s->size = sizeof *s;
    s->version = kFormatVersion;
    __atomic_store_n(&s->magic, kMagic, __ATOMIC_RELEASE);  // last: the state is whole
    wake_all(s);  // watchers of a state laid out afresh look again
}

void report_damage(const std::string& path, const std::string& what) {
    std::fprintf(stderr, "%s: the simulated hardware's state was damaged and has been reset (%s: %s)\n",
                 program_invocation_short_name, path.c_str(), what.c_str());
}

}  // namespace

SharedMachine* SharedMachine::open(int folder_fd, const std::string& folder, std::string* why) {
    int fd = files::open_private(folder_fd, folder, kStateFile, O_RDWR | O_CREAT, why);
    if (fd < 0) return nullptr;
    std::string path = folder + "/" + kStateFile;
    auto fail = [&](const std::string& text) -> SharedMachine* {
        *why = text;
        close(fd);
        return nullptr;
    };
    // The first process lays the state out; the others wait for it here.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(path + ": " + std::strerror(errno));
    constexpr off_t kSize = sizeof(MachineState);
    bool fresh = st.st_size == 0;
    std::string damage;
    if (!fresh && st.st_size != kSize)
        damage = "it is " + std::to_string(st.st_size) + " bytes, not " + std::to_string(kSize);
    if (st.st_size > kSize && ftruncate(fd, kSize) != 0) return fail(path + ": " + std::strerror(errno));
    // Blocks reserved now, a full disk is this error and never a fault on a
    // page of the mapping.
    if (!files::reserve(fd, path, kSize, why)) return fail(*why);
    void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return fail(path + ": " + std::strerror(errno));
    auto* state = static_cast<MachineState*>(p);
    if (fresh || !damage.empty() || header_damaged(state, &damage) || lock_damaged(state, &damage)) initialise(state);
    flock(fd, LOCK_UN);
    auto* machine = new SharedMachine(state, fd, fcntl(folder_fd, F_DUPFD_CLOEXEC, 0), path);
    if (!fresh && damage.empty()) {
        // Under the lock, so that no process is half way through a change;
        // the reset moves the generation on and wakes the watchers.
        machine->locked([&](MachineState& s) {
            // The host went down since, and the board and display with it:
            // they come up as a fresh machine, which is no damage.
            bool host_restarted = s.host_boot != host_boot_tag();
            if (host_restarted || !check_state(s, now_ns(), &damage)) Machine::initialise(s, now_ns());
            s.host_boot = host_boot_tag();
        });
    }
    if (!damage.empty()) report_damage(path, damage);
    return machine;
}

SharedMachine::~SharedMachine() {
    munmap(state_, sizeof *state_);
    close(fd_);
    if (folder_fd_ >= 0) close(folder_fd_);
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
                   fstatat(folder_fd_, kStateFile, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == mapped.st_dev &&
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
