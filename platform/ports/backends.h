// The port backends the PC can be set to.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "pelmora/ports.h"

namespace pelmora::ports {

// The backend the PC's "ports" setting names (the simulated hardware unless
// it says otherwise).
std::unique_ptr<Backend> make_backend();

std::unique_ptr<Backend> make_sim_backend();
std::unique_ptr<Backend> make_ppdev_backend(const std::string& device);
std::unique_ptr<Backend> make_ioperm_backend();

// The parallel ports' bases as the kernel reports them.
std::set<uint16_t> kernel_parallel_port_bases();
// Why ioperm is not to be asked for a port at base, with the fix; "" when
// it may be: a base the kernel reports for a parallel port, or one of the
// PC's three.
std::string ioperm_base_refusal(uint16_t base);

// The backend made, if it is not yet, and narrowed to what the process may
// still do once it has changed its user.
void prepare_for_user_change();

// A port that cannot be used: every access fails with code.
std::unique_ptr<Backend> make_unusable_backend(DWORD code);

// The Windows code for a failure of the host's port interface.
DWORD port_error_from_errno(int error);

// Tells the user, once a process, why the port cannot be used and how to
// mend it.
void report_unusable_port(const std::string& why);

}  // namespace pelmora::ports
