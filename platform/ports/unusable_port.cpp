// A port that cannot be used, and how the user learns why.
#include <cerrno>

#include "backends.h"
#include "pelmora/pc_folder.h"
#include "win_errors.h"

namespace pelmora::ports {
namespace {

class UnusableBackend : public Backend {
public:
    explicit UnusableBackend(DWORD code) : code_(code) {}
    DWORD in(uint16_t, uint8_t* value) override {
        *value = 0xFF;
        return code_;
    }
    DWORD out(uint16_t, uint8_t) override { return code_; }

private:
    DWORD code_;
};

}  // namespace

std::unique_ptr<Backend> make_unusable_backend(DWORD code) { return std::make_unique<UnusableBackend>(code); }

DWORD port_error_from_errno(int error) {
    switch (error) {
        case ENOENT: case ENOTDIR: return ERROR_FILE_NOT_FOUND;
        case EACCES: case EPERM: return ERROR_ACCESS_DENIED;
        case ENXIO: case ENODEV: return ERROR_DEV_NOT_EXIST;
        case EBUSY: case EAGAIN: return ERROR_BUSY;
        case ENOTTY: case EINVAL: case ENOSYS: case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
        default: return ERROR_GEN_FAILURE;
    }
}

void report_unusable_port(const std::string& why) {
    static bool reported = false;
    if (reported) return;
    reported = true;
    pc::tell_in_english(why);
}

}  // namespace pelmora::ports
