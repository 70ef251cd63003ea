#include "shared_machine.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "machine.h"

namespace pelmora::sim {

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + ts.tv_nsec;
}

namespace {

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
    return new SharedMachine(state, fd);
}

SharedMachine::~SharedMachine() {
    munmap(state_, sizeof *state_);
    close(fd_);
}

void SharedMachine::lock() {
    if (pthread_mutex_lock(&state_->lock) == EOWNERDEAD) pthread_mutex_consistent(&state_->lock);
}

void SharedMachine::unlock() { pthread_mutex_unlock(&state_->lock); }

}  // namespace pelmora::sim
