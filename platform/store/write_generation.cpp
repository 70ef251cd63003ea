#include "write_generation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "busy_wait.h"
#include "pc_files.h"
#include "pelmora/host.h"
#include "pelmora/mapping_guard.h"
#include "win_errors.h"

namespace pelmora::registry {
namespace {

constexpr const char* kGenerationFile = "registry.generation";
// Past the counter, so the mark never touches what is stored.
constexpr off_t kCheckpointerByte = 4096;

struct flock checkpointer_lock() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kCheckpointerByte;
    lock.l_len = 1;
    return lock;
}

}  // namespace

WriteGeneration::~WriteGeneration() {
    if (mapped_) munmap(const_cast<std::atomic<uint64_t>*>(mapped_), sizeof *mapped_);
    if (fd_ >= 0) close(fd_);
}

LONG WriteGeneration::open(int folder_fd, const std::string& dir, std::string* why) {
    fd_ = files::open_private(folder_fd, dir, kGenerationFile, O_RDWR | O_CREAT, why);
    if (fd_ < 0) return pc::win32_from_errno(errno);
    // Its block taken now, and overwritten in place on a copy-on-write disk,
    // spares a full disk's writes while the log still has room. Without it a
    // write that cannot mark the counter fails.
    std::string unreserved;
    files::reserve(fd_, dir + "/" + kGenerationFile, sizeof(uint64_t), &unreserved);
    void* p = mmap(nullptr, sizeof(uint64_t), PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        *why = dir + "/" + kGenerationFile + ": " + std::strerror(errno);
        return ERROR_CANTOPEN;
    }
    mapped_ = static_cast<const std::atomic<uint64_t>*>(p);
    return ERROR_SUCCESS;
}

bool WriteGeneration::read(uint64_t* counter) const {
    uint64_t seen = 0;
    if (!mapped_ || !files::guard_mapping(mapped_, sizeof *mapped_, [&] { seen = mapped_->load(); })) return false;
    *counter = seen;
    return true;
}

bool WriteGeneration::write(uint64_t counter) const {
    return pwrite(fd_, &counter, sizeof counter, 0) == static_cast<ssize_t>(sizeof counter);
}

uint64_t WriteGeneration::value() const {
    if (frozen_) return frozen_value_;
    uint64_t counter = 1;
    return read(&counter) ? counter : 1;
}

LONG WriteGeneration::begin(int timeout_ms, uint64_t* before) {
    if (frozen_) return ERROR_ACCESS_DENIED;
    // Another writer's mark lasts one transaction.
    for (int waited = 0; flock(fd_, LOCK_EX | LOCK_NB) != 0; ++waited) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || !wait_a_step(waited, timeout_ms)) return ERROR_BUSY;
    }
    // A new file, or one cut short, starts far from any count a reader may
    // remember.
    uint64_t counter = 0;
    if (!read(&counter)) counter = static_cast<uint64_t>(time(nullptr)) << 32;
    if (!write(counter | 1)) {
        // Readers' snapshots stay valid only if no write goes on unmarked.
        LONG status = pc::win32_from_errno(errno);
        flock(fd_, LOCK_UN);
        return status;
    }
    *before = counter;
    return ERROR_SUCCESS;
}

void WriteGeneration::freeze() {
    uint64_t counter = value();
    frozen_value_ = (counter | 1) + 1;
    frozen_ = true;
    if (mapped_) munmap(const_cast<std::atomic<uint64_t>*>(mapped_), sizeof *mapped_);
    mapped_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool WriteGeneration::take_checkpointer_mark() {
    if (frozen_) return false;
    struct flock lock = checkpointer_lock();
    return fcntl(fd_, F_OFD_SETLK, &lock) == 0;
}

bool WriteGeneration::checkpointer_at_work() const {
    if (frozen_) return false;
    struct flock lock = checkpointer_lock();
    return fcntl(fd_, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

uint64_t WriteGeneration::end() {
    // Odd to the next even number: what readers remember is stale. Left odd
    // when it cannot be written, which only turns caching off.
    uint64_t counter = 1;
    read(&counter);
    uint64_t after = (counter | 1) + 1;
    if (!write(after)) after = counter | 1;
    flock(fd_, LOCK_UN);
    return after;
}

}  // namespace pelmora::registry
