#include "write_generation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../machine/pc_internal.h"
#include "pelmora/host.h"
#include "win_errors.h"

namespace pelmora::registry {
namespace {

constexpr const char* kGenerationFile = "registry.generation";

}  // namespace

WriteGeneration::~WriteGeneration() {
    if (counter_) munmap(counter_, sizeof *counter_);
    if (fd_ >= 0) close(fd_);
}

LONG WriteGeneration::open(int folder_fd, const std::string& dir, std::string* why) {
    std::string path = dir + "/" + kGenerationFile;
    int fd = files::open_private(folder_fd, dir, kGenerationFile, O_RDWR | O_CREAT, why);
    if (fd < 0) return pc::win32_from_errno(errno);
    // Whatever its size says: a file with holes has the size and no blocks.
    if (!files::reserve(fd, path, sizeof(uint64_t), why)) {
        LONG status = pc::win32_from_errno(errno);
        close(fd);
        return status;
    }
    void* p = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        *why = path + ": " + std::strerror(errno);
        close(fd);
        return ERROR_CANTOPEN;
    }
    counter_ = static_cast<std::atomic<uint64_t>*>(p);
    fd_ = fd;
    return ERROR_SUCCESS;
}

LONG WriteGeneration::begin(int timeout_ms, uint64_t* before) {
    for (int waited = 0; flock(fd_, LOCK_EX | LOCK_NB) != 0; ++waited) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= timeout_ms) return ERROR_BUSY;
        usleep(1000);
    }
    *before = counter_->fetch_or(1);
    return ERROR_SUCCESS;
}

uint64_t WriteGeneration::end() {
    // Odd to the next even number: what readers remember is stale.
    uint64_t after = (counter_->load() | 1) + 1;
    counter_->store(after);
    flock(fd_, LOCK_UN);
    return after;
}

}  // namespace pelmora::registry
