// A real parallel port by the processor's own port instructions, once the
// kernel allows them to this process (ioperm: root, or CAP_SYS_RAWIO). The
// port's base comes from the PC's Plug-and-Play data, which a root process
// must not take on trust: ioperm is asked only for a parallel port's base
// that the kernel reports, or one of the three the PC's ports have always
// had, so that no registry value sends port writes to the clock's CMOS
// (0x70) or the PCI reset register (0xCF9). A port number the kernel
// refuses makes the port unusable.
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PELMORA_HAS_PORT_INSTRUCTIONS 1
#endif

#include "backends.h"
#include "pelmora/host.h"
#include "win_errors.h"

namespace pelmora::ports {
namespace {

constexpr uint16_t kIsaBases[] = {0x378, 0x278, 0x3BC};
constexpr const char* kParportTree = "/proc/sys/dev/parport";

std::string hex(unsigned value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

std::set<uint16_t> kernel_parallel_port_bases() {
    std::set<uint16_t> bases;
    DIR* tree = opendir(kParportTree);
    if (!tree) return bases;
    while (dirent* entry = readdir(tree)) {
        if (std::strncmp(entry->d_name, "parport", 7) != 0) continue;
        std::string file = std::string(kParportTree) + "/" + entry->d_name + "/base-addr";
        // In decimal, the SPP base first: "888\t1912".
        std::string text = files::read_kernel_file(file.c_str());
        char* end = nullptr;
        unsigned long base = std::strtoul(text.c_str(), &end, 10);
        if (end != text.c_str() && base > 0 && base <= 0xFFFF) bases.insert(static_cast<uint16_t>(base));
    }
    closedir(tree);
    return bases;
}

std::string ioperm_base_refusal(uint16_t base) {
    for (uint16_t isa : kIsaBases)
        if (base == isa) return {};
    std::set<uint16_t> kernel = kernel_parallel_port_bases();
    if (kernel.count(base)) return {};
    std::string known;
    for (uint16_t b : kernel) known += (known.empty() ? "" : ", ") + hex(b);
    return "the parallel port cannot be used: LPT1's base " + hex(base) +
           " is no parallel port's, so ioperm is not asked for it: the kernel reports " +
           (known.empty() ? std::string("no parallel port") : "parallel ports at " + known) +
           " (/proc/sys/dev/parport/*/base-addr), and it is none of 0x378, 0x278, 0x3BC; make a port of the kernel's "
           "LPT1 with pelmora-pc ports use parportN";
}

namespace {

#ifdef PELMORA_HAS_PORT_INSTRUCTIONS
class IopermBackend : public Backend {
public:
    explicit IopermBackend(uint16_t base) : base_(base) {}

    DWORD in(uint16_t port, uint8_t* value) override {
        *value = 0xFF;
        if (!ours(port)) return ERROR_SUCCESS;  // nothing sits there
        if (DWORD error = allow(port); error != ERROR_SUCCESS) return error;
        *value = inb(port);
        return ERROR_SUCCESS;
    }
    DWORD out(uint16_t port, uint8_t value) override {
        if (!ours(port)) return ERROR_SUCCESS;
        if (DWORD error = allow(port); error != ERROR_SUCCESS) return error;
        outb(value, port);
        return ERROR_SUCCESS;
    }
    // The kernel lets a process ask for port instructions only while it may
    // (root): the three registers are asked for before the user changes.
    void before_user_change() override {
        for (uint16_t port = base_; port <= base_ + 2; ++port) allow(port);
    }

private:
    bool ours(uint16_t port) const { return port >= base_ && port <= base_ + 2; }

    DWORD allow(uint16_t port) {
        if (error_ != ERROR_SUCCESS || allowed_.count(port)) return error_;
        if (ioperm(port, 1, 1) != 0) {
            int error = errno;
            error_ = port_error_from_errno(error);
            char why[160];
            std::snprintf(why, sizeof why, "the parallel port cannot be used: ioperm refuses port 0x%X: %s; ", port,
                          std::strerror(error));
            report_unusable_port(why + std::string(error == ENOSYS ? "this kernel was built without it"
                                                                   : "the port instructions need root (CAP_SYS_RAWIO)") +
                                 "; take the port through ppdev instead: pelmora-pc ports use parportN");
            return error_;
        }
        allowed_.insert(port);
        return ERROR_SUCCESS;
    }
    uint16_t base_;
    std::set<uint16_t> allowed_;
    DWORD error_ = ERROR_SUCCESS;
};
#endif

}  // namespace

std::string ioperm_refusal() {
#ifdef PELMORA_HAS_PORT_INSTRUCTIONS
    uint16_t base = lpt1_base_from_pnp();
    if (base == 0) base = 0x378;
    if (std::string refusal = ioperm_base_refusal(base); !refusal.empty()) return refusal;
    // Asked for the port's three registers, and given back at once.
    if (ioperm(base, 3, 1) == 0) {
        ioperm(base, 3, 0);
        return "";
    }
    int error = errno;
    char why[96];
    std::snprintf(why, sizeof why, "ioperm refuses port 0x%X: %s; ", base, std::strerror(error));
    return why + std::string(error == ENOSYS ? "this kernel was built without it; take the port through ppdev: "
                                               "pelmora-pc ports use parportN"
                                             : "the port instructions need root (CAP_SYS_RAWIO): set up root's own PC "
                                               "with sudo pelmora-pc ports ioperm, or take the port through ppdev as "
                                               "yourself: pelmora-pc ports use parportN");
#else
    return "this processor has no port instructions for ioperm; take the port through ppdev: pelmora-pc ports use "
           "parportN";
#endif
}

std::unique_ptr<Backend> make_ioperm_backend() {
#ifdef PELMORA_HAS_PORT_INSTRUCTIONS
    uint16_t base = lpt1_base_from_pnp();
    if (std::string refusal = ioperm_base_refusal(base); !refusal.empty()) {
        report_unusable_port(refusal);
        return make_unusable_backend(ERROR_ACCESS_DENIED);
    }
    return std::make_unique<IopermBackend>(base);
#else
    report_unusable_port("the parallel port cannot be used: this processor has no port instructions for ioperm; take "
                         "the port through ppdev: pelmora-pc ports use parportN");
    return make_unusable_backend(ERROR_NOT_SUPPORTED);
#endif
}

}  // namespace pelmora::ports
