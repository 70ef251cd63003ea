// Real parallel ports: through the kernel's ppdev driver, or by the port
// instructions themselves once the kernel allows them (ioperm, as root).
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
// Set just for x86, where sys/io.h gives inb, outb and ioperm; the class that uses them and its
// factory both depend on it.
#define PELMORA_HAS_PORT_INSTRUCTIONS 1
#endif

#include "backends.h"

namespace pelmora::ports {
namespace {

// Bit 5 of a control value; set, it turns the data lines round to input.
constexpr uint8_t kDirectionBit = 0x20;

void cannot_use(const std::string& what, int error) {
    std::fprintf(stderr, "pelmora: the parallel port %s cannot be used: %s; it reads as absent\n", what.c_str(),
                 std::strerror(error));
}

// The port's three registers by their offset from the base the PC's
// Plug-and-Play data gives; the device itself knows where it sits.
class PpdevBackend : public Backend {
public:
    // Failing to open or to claim both end with fd_ at -1, the one mark of an absent port that the
    // other methods test.
    PpdevBackend(const std::string& device, uint16_t base) : base_(base) {
        fd_ = open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ >= 0 && ioctl(fd_, PPCLAIM) != 0) {
            // close() may overwrite errno, so the cause of the failed claim is kept for the
            // message below.
            int error = errno;
            close(fd_);
            fd_ = -1;
            errno = error;
        }
        if (fd_ < 0) cannot_use(device, errno);
    }
    // The release needs the descriptor, so it comes before the close.
    ~PpdevBackend() override {
        if (fd_ >= 0) {
            ioctl(fd_, PPRELEASE);
            close(fd_);
        }
    }
    uint8_t in(uint16_t port) override {
        unsigned char value = 0xFF;
        // Without the test for base 0, ports 0 to 2 would be taken for the registers.
        if (fd_ < 0 || base_ == 0) return value;
        if (port == base_) ioctl(fd_, PPRDATA, &value);
        else if (port == base_ + 1) ioctl(fd_, PPRSTATUS, &value);
        else if (port == base_ + 2) value = static_cast<unsigned char>(control_);
        return value;
    }
    // Writes to the status register or to a port outside the three are dropped.
    void out(uint16_t port, uint8_t value) override {
        if (fd_ < 0 || base_ == 0) return;
        if (port == base_) {
            unsigned char data = value;
            ioctl(fd_, PPWDATA, &data);
        } else if (port == base_ + 2) {
            // The kernel drives the four lines; the direction bit is its own call.
            unsigned char lines = value & 0x0F;
            ioctl(fd_, PPWCONTROL, &lines);
            // For 0x2D the lines get 0x0D, reverse is 1, and control_ keeps the whole 0x2D for
            // later reads.
            int reverse = (value & kDirectionBit) ? 1 : 0;
            ioctl(fd_, PPDATADIR, &reverse);
            control_ = value;
        }
    }

private:
    uint16_t base_;
    int fd_ = -1;
    // The last byte written to the control register, which in() returns without asking the kernel;
    // 0 until the first write.
    uint8_t control_ = 0;
};

#ifdef PELMORA_HAS_PORT_INSTRUCTIONS
class IopermBackend : public Backend {
public:
    uint8_t in(uint16_t port) override { return allowed(port) ? inb(port) : 0xFF; }
    void out(uint16_t port, uint8_t value) override {
        if (allowed(port)) outb(value, port);
    }

private:
    // Permission is asked for one port at a time, on its first use. Granted ports are looked up
    // first, so they keep working after another is refused.
    bool allowed(uint16_t port) {
        if (allowed_.count(port)) return true;
        if (refused_) return false;
        if (ioperm(port, 1, 1) != 0) {
            cannot_use("(ioperm)", errno);
            // One refusal ends all further requests, so the message appears once per backend.
            refused_ = true;
            return false;
        }
        allowed_.insert(port);
        return true;
    }
    std::set<uint16_t> allowed_;
    bool refused_ = false;
};
#endif

}  // namespace

std::unique_ptr<Backend> make_ppdev_backend(const std::string& device) {
    return std::make_unique<PpdevBackend>(device, lpt1_base_from_pnp());
}

std::unique_ptr<Backend> make_ioperm_backend() {
#ifdef PELMORA_HAS_PORT_INSTRUCTIONS
    return std::make_unique<IopermBackend>();
#else
    cannot_use("(ioperm)", ENOSYS);
    return make_ppdev_backend("");
#endif
}

}  // namespace pelmora::ports
