// A real parallel port by the processor's own port instructions, once the
// kernel allows them to this process (ioperm: root, or CAP_SYS_RAWIO). A port
// number the kernel refuses makes the port unusable.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PELMORA_HAS_PORT_INSTRUCTIONS 1
#endif

#include "backends.h"
#include "win_errors.h"

namespace pelmora::ports {
namespace {

#ifdef PELMORA_HAS_PORT_INSTRUCTIONS
class IopermBackend : public Backend {
public:
    DWORD in(uint16_t port, uint8_t* value) override {
        *value = 0xFF;
        if (DWORD error = allow(port); error != ERROR_SUCCESS) return error;
        *value = inb(port);
        return ERROR_SUCCESS;
    }
    DWORD out(uint16_t port, uint8_t value) override {
        if (DWORD error = allow(port); error != ERROR_SUCCESS) return error;
        outb(value, port);
        return ERROR_SUCCESS;
    }

private:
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
    std::set<uint16_t> allowed_;
    DWORD error_ = ERROR_SUCCESS;
};
#endif

}  // namespace

std::string ioperm_refusal() {
#ifdef PELMORA_HAS_PORT_INSTRUCTIONS
    uint16_t base = lpt1_base_from_pnp();
    if (base == 0) base = 0x378;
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
    return std::make_unique<IopermBackend>();
#else
    report_unusable_port("the parallel port cannot be used: this processor has no port instructions for ioperm; take "
                         "the port through ppdev: pelmora-pc ports use parportN");
    return make_unusable_backend(ERROR_NOT_SUPPORTED);
#endif
}

}  // namespace pelmora::ports
