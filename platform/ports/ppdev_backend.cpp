// A real parallel port through the kernel's ppdev driver. The port is claimed
// for the life of the process; the control register is read from the
// kernel's copy, which outlasts the process, and the data direction (which
// that copy leaves out) is the one last set. A port that fails one call
// counts as unusable from then on.
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "backends.h"
#include "board/wiring.h"
#include "win_errors.h"

namespace pelmora::ports {
namespace {

constexpr uint8_t kDirectionBit = board::kControlDirection;
constexpr uint8_t kLines = board::kControlLines;  // the four control lines the port drives
// How long a claim waits for another program to let go of the port: a run
// of the tool ends within it, a daemon that holds the port does not.
constexpr std::chrono::seconds kClaimWait{2};

// The device that holds the claim of the port behind a ppdev descriptor, as
// the kernel names it ("ppdev0"); "" when nobody holds it or it cannot be told.
std::string port_holder(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return "";
    std::ifstream active("/proc/sys/dev/parport/parport" + std::to_string(minor(st.st_rdev)) + "/devices/active");
    std::string holder;
    if (!std::getline(active, holder) || holder == "none") return "";
    return holder;
}

class PpdevBackend : public Backend {
public:
    PpdevBackend(const std::string& device, uint16_t base) : device_(device), base_(base) {
        int error = 0;
        std::string why;
        fd_ = open_ppdev_node(device, &error, &why);
        if (fd_ < 0) {
            fail(error, why);
            return;
        }
        unsigned modes = 0;
        if (!call(PPGETMODES, &modes, "PPGETMODES")) return;
        if (!(modes & PARPORT_MODE_TRISTATE)) {
            fail(ENOTSUP, device + " cannot switch its data lines to input, which the display's reads need; set the "
                                   "port to bidirectional (PS/2), EPP or ECP mode in the firmware setup");
            return;
        }
        // The kernel's claim waits, without bound, for whoever holds the port.
        if (!wait_until_free()) return;
        if (!call(PPCLAIM, nullptr, "PPCLAIM")) return;
        claimed_ = true;
        // Claiming sets the port to its idle state, data lines driven.
        reverse_ = 0;
    }
    ~PpdevBackend() override {
        if (claimed_) ioctl(fd_, PPRELEASE);
        if (fd_ >= 0) close(fd_);
    }

    DWORD in(uint16_t port, uint8_t* value) override {
        *value = 0xFF;
        if (!ours(port)) return ERROR_SUCCESS;  // nothing sits there
        if (error_ != ERROR_SUCCESS) return error_;
        unsigned char read = 0xFF;
        if (port == base_ && !call(PPRDATA, &read, "PPRDATA")) return error_;
        if (port == base_ + 1 && !call(PPRSTATUS, &read, "PPRSTATUS")) return error_;
        if (port == base_ + 2) {
            if (!call(PPRCONTROL, &read, "PPRCONTROL")) return error_;
            read = static_cast<unsigned char>((read & ~kDirectionBit) | (reverse_ ? kDirectionBit : 0));
        }
        *value = read;
        return ERROR_SUCCESS;
    }

    DWORD out(uint16_t port, uint8_t value) override {
        if (!ours(port)) return ERROR_SUCCESS;
        if (error_ != ERROR_SUCCESS) return error_;
        if (port == base_) {
            unsigned char data = value;
            call(PPWDATA, &data, "PPWDATA");
        } else if (port == base_ + 2) {
            write_control(value);
        }
        return error_;
    }

private:
    bool wait_until_free() {
        auto deadline = std::chrono::steady_clock::now() + kClaimWait;
        std::string holder;
        while (!(holder = port_holder(fd_)).empty()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                fail(EBUSY, device_ + " is claimed by another program (the kernel names its holder " + holder +
                                ") that did not let go within " + std::to_string(kClaimWait.count()) +
                                " s; end that program (LCDd holds the port as long as it runs) and try again");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    bool ours(uint16_t port) const { return base_ != 0 && port >= base_ && port <= base_ + 2; }

    // The direction first: the port lets go of the data lines before a line
    // asks the display to drive them, and takes them back before one asks
    // it to listen. A line level that stays is not written again.
    void write_control(uint8_t value) {
        int reverse = (value & kDirectionBit) ? 1 : 0;
        if (reverse != reverse_) {
            if (!call(PPDATADIR, &reverse, "PPDATADIR")) return;
            reverse_ = reverse;
        }
        unsigned char now = 0;
        if (!call(PPRCONTROL, &now, "PPRCONTROL")) return;
        unsigned char lines = value & kLines;
        if ((now & kLines) != lines) call(PPWCONTROL, &lines, "PPWCONTROL");
    }

    bool call(unsigned long request, void* argument, const char* name) {
        if (ioctl(fd_, request, argument) == 0) return true;
        int error = errno;
        std::string why;
        if (error == ENXIO || error == ENODEV) why = ppdev_access_problem(device_);
        if (request == PPGETMODES && error == ENOTTY) why = device_ + " is no parallel port (it does not answer ppdev's calls)";
        fail(error, why.empty() ? device_ + ": " + name + " failed: " + std::strerror(error) : why);
        return false;
    }

    void fail(int error, const std::string& why) {
        error_ = port_error_from_errno(error);
        report_unusable_port("the parallel port cannot be used: " + why);
    }

    std::string device_;
    uint16_t base_;
    int fd_ = -1;
    bool claimed_ = false;
    int reverse_ = 0;
    DWORD error_ = ERROR_SUCCESS;
};

}  // namespace

std::unique_ptr<Backend> make_ppdev_backend(const std::string& device) {
    return std::make_unique<PpdevBackend>(device, lpt1_base_from_pnp());
}

}  // namespace pelmora::ports
