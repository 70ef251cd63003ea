// A stand-in for the kernel's ppdev driver, for the tests: preloaded into a
// process, it answers the open of one device node (made with mknod, ppdev's
// major number) and its ppdev calls, as the kernel does for a parallel port
// with the interface board and display behind it. The port's registers, the
// board and the display live in the shared machine of a folder of their own,
// so they outlast each process as real hardware does; pelmora-pc shows them
// with PELMORA_PC_DIR set to that folder.
//
// Preloaded into QEMU, it is the peripheral behind the guest's parallel port
// (-chardev parallel,path=NODE): QEMU claims the node, reads the status once
// and then forwards the guest's register accesses as ppdev calls.
//
//   PELMORA_PPDEV_STANDIN=NODE=FOLDER       the node answered and the hardware
//   PELMORA_PPDEV_STANDIN_MODES=PCSPP,...   the port's modes (PCSPP,TRISTATE,COMPAT)
//   PELMORA_PPDEV_STANDIN_IRQ=7             the port's IRQ (none unless set): a claim enables it
//   PELMORA_PPDEV_STANDIN_FOR=qemu          the caller is QEMU: a control write is the
//                                           guest's whole register, its direction bit
//                                           given apart by PPDATADIR
//   PELMORA_PPDEV_STANDIN_FAIL=PPWDATA      a call that fails with EIO
#undef _FORTIFY_SOURCE  // open itself is defined here
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/major.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "sim/machine.h"
#include "sim/shared_machine.h"

namespace {

using namespace pelmora::sim;

constexpr uint16_t kBase = 0x378;  // where the machine's board sits; the calls need no address
constexpr uint8_t kIdleControl = 0x0C;  // what a first claim restores: the kernel's initial state of a port
constexpr uint8_t kIrqEnable = 0x10;    // set by the claim of a port with an IRQ; no pin
constexpr uint8_t kDirection = 0x20;
constexpr uint8_t kLines = 0x0F;        // what PPRCONTROL gives and PPWCONTROL sets

struct Config {
    std::string node;
    std::string folder;
    unsigned modes = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_COMPAT;
    unsigned long failing = 0;
    bool irq = false;
    bool guest_register = false;
};

// Never destroyed: files are opened after static destruction too.
const Config& config() {
    static const Config& c = *new Config([] {
        Config c;
        if (const char* standin = std::getenv("PELMORA_PPDEV_STANDIN")) {
            std::string text = standin;
            size_t at = text.find('=');
            if (at != std::string::npos) c.node = text.substr(0, at), c.folder = text.substr(at + 1);
        }
        if (const char* modes = std::getenv("PELMORA_PPDEV_STANDIN_MODES")) {
            const std::map<std::string, unsigned> names = {
                {"PCSPP", PARPORT_MODE_PCSPP}, {"TRISTATE", PARPORT_MODE_TRISTATE}, {"EPP", PARPORT_MODE_EPP},
                {"ECP", PARPORT_MODE_ECP},     {"COMPAT", PARPORT_MODE_COMPAT},     {"DMA", PARPORT_MODE_DMA}};
            c.modes = 0;
            std::istringstream list(modes);
            std::string name;
            while (std::getline(list, name, ','))
                if (names.count(name)) c.modes |= names.at(name);
        }
        if (const char* irq = std::getenv("PELMORA_PPDEV_STANDIN_IRQ")) c.irq = std::strcmp(irq, "none") != 0;
        if (const char* peer = std::getenv("PELMORA_PPDEV_STANDIN_FOR")) c.guest_register = std::strcmp(peer, "qemu") == 0;
        if (const char* fail = std::getenv("PELMORA_PPDEV_STANDIN_FAIL")) {
            const std::map<std::string, unsigned long> calls = {
                {"PPCLAIM", PPCLAIM},       {"PPRDATA", PPRDATA},       {"PPWDATA", PPWDATA},
                {"PPRSTATUS", PPRSTATUS},   {"PPRCONTROL", PPRCONTROL}, {"PPWCONTROL", PPWCONTROL},
                {"PPDATADIR", PPDATADIR}, {"PPGETMODES", PPGETMODES}};
            if (calls.count(fail)) c.failing = calls.at(fail);
        }
        return c;
    }());
    return c;
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Never destroyed: files are closed after static destruction too.
std::recursive_mutex& files_lock = *new std::recursive_mutex;  // the machine's opening closes files of its own
// An open node: whether it holds the claim, and the control register it
// left at its last release, which its next claim restores.
struct OpenNode {
    bool claimed = false;
    bool released = false;
    uint8_t saved_control = 0;
};
std::map<int, OpenNode>& files = *new std::map<int, OpenNode>;

SharedMachine* machine() {
    static SharedMachine* m = [] {
        std::string why;
        int folder = ::open(config().folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        SharedMachine* opened = SharedMachine::open(folder, config().folder, &why);
        if (folder >= 0) ::close(folder);
        return opened;
    }();
    return m;
}

// The register access the kernel would make, under the machine's lock.
template <typename Body>
auto on_port(Body body) {
    decltype(body(std::declval<MachineState&>(), std::declval<Machine&>())) result{};
    std::string why;
    machine()->locked(
        [&](MachineState& s) {
            s.port.base = kBase;
            Machine m(s, static_cast<uint32_t>(getpid()));
            result = body(s, m);
        },
        &why);
    return result;
}

void write_control(uint8_t value) {
    on_port([&](MachineState&, Machine& m) {
        m.out(kBase + 2, value, now_ns());
        return 0;
    });
}

uint8_t control() {
    return on_port([](MachineState& s, Machine&) { return s.port.control; });
}

int fail(int error) {
    errno = error;
    return -1;
}

int answer(int fd, unsigned long request, void* arg) {
    std::lock_guard<std::recursive_mutex> guard(files_lock);
    OpenNode& node = files[fd];
    bool& claimed = node.claimed;
    if (!machine()) return fail(EIO);
    if (request == config().failing) return fail(EIO);
    if (request == PPGETMODES) {
        *static_cast<unsigned*>(arg) = config().modes;
        return 0;
    }
    if (request == PPEXCL || request == PPSETMODE || request == PPSETFLAGS) return 0;
    if (request == PPCLAIM) {
        if (claimed) return fail(EINVAL);
        claimed = true;
        write_control(node.released ? node.saved_control : kIdleControl | (config().irq ? kIrqEnable : 0));
        return 0;
    }
    if (_IOC_TYPE(request) != PP_IOCTL) return fail(ENOTTY);
    if (!claimed) return fail(EINVAL);  // every other call needs the claim
    auto* byte = static_cast<unsigned char*>(arg);
    switch (request) {
        case PPRELEASE:
            claimed = false;
            node.released = true;
            node.saved_control = control();
            return 0;
        case PPRCONTROL: *byte = control() & kLines; return 0;  // the kernel's copy of the four lines
        case PPWCONTROL: {
            uint8_t now = control();
            uint8_t next;
            if (config().guest_register) {
                next = static_cast<uint8_t>((*byte & ~kDirection) | (now & kDirection));
            } else {
                // The kernel sets the four lines and keeps the rest (the IRQ
                // enable, the direction); it turns the data lines round for bit 5.
                next = static_cast<uint8_t>((now & ~kLines) | (*byte & kLines));
                if (*byte & kDirection) next |= kDirection;
            }
            write_control(next);
            return 0;
        }
        case PPDATADIR: {
            uint8_t now = control();
            write_control(*static_cast<int*>(arg) ? (now | kDirection) : (now & ~kDirection));
            return 0;
        }
        case PPWDATA:
            on_port([&](MachineState&, Machine& m) {
                m.out(kBase, *byte, now_ns());
                return 0;
            });
            return 0;
        case PPRDATA: *byte = on_port([](MachineState&, Machine& m) { return m.in(kBase, now_ns()); }); return 0;
        case PPRSTATUS: *byte = on_port([](MachineState&, Machine& m) { return m.in(kBase + 1, now_ns()); }); return 0;
        default: return fail(EINVAL);
    }
}

// The configured node, made as ppdev's: the kernel has no driver behind it
// here, so the open is ours.
bool answered_node(const char* path) {
    if (config().node.empty() || !path || config().node != path) return false;
    struct stat st;
    return stat(path, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == PP_MAJOR;
}

using RealOpen = int (*)(const char*, int, ...);

// The kernel checks the node's permissions before any driver sees the open.
int open_node(const char* path, int flags, RealOpen real_open) {
    if (access(path, R_OK | W_OK) != 0) return -1;
    int fd = real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd >= 0) {
        std::lock_guard<std::recursive_mutex> guard(files_lock);
        files[fd] = OpenNode{};
    }
    return fd;
}

bool ours(int fd) {
    std::lock_guard<std::recursive_mutex> guard(files_lock);
    return files.count(fd) != 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    static auto real_open = real<RealOpen>("open");
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    va_end(args);
    if (answered_node(path)) return open_node(path, flags, real_open);
    return real_open(path, flags, mode);
}

// One function on a 64-bit system, whichever name the caller used.
__attribute__((visibility("default"), alias("open"))) int open64(const char* path, int flags, ...);

// The node's descriptor says it is the node, as the kernel's would.
__attribute__((visibility("default"))) int fstat(int fd, struct stat* st) {
    static auto real_fstat = real<int (*)(int, struct stat*)>("fstat");
    if (ours(fd)) return stat(config().node.c_str(), st);
    return real_fstat(fd, st);
}

__attribute__((visibility("default"), alias("fstat"))) int fstat64(int fd, struct stat64* st);

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    static auto real_ioctl = real<int (*)(int, unsigned long, ...)>("ioctl");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (ours(fd)) return answer(fd, request, arg);
    return real_ioctl(fd, request, arg);
}

__attribute__((visibility("default"))) int close(int fd) {
    static auto real_close = real<int (*)(int)>("close");
    {
        std::lock_guard<std::recursive_mutex> guard(files_lock);
        files.erase(fd);  // the kernel releases a claim that its file still held
    }
    return real_close(fd);
}
}
