// The port backends the PC can be set to.
#pragma once

#include <memory>
#include <string>

#include "pelmora/ports.h"

namespace pelmora::ports {

// The backend the PC's "ports" setting names (the simulated hardware unless
// it says otherwise).
std::unique_ptr<Backend> make_backend();

std::unique_ptr<Backend> make_sim_backend();
std::unique_ptr<Backend> make_ppdev_backend(const std::string& device);
std::unique_ptr<Backend> make_ioperm_backend();

// A port that cannot be used: every access fails with code.
std::unique_ptr<Backend> make_unusable_backend(DWORD code);

// The Windows code for a failure of the host's port interface.
DWORD port_error_from_errno(int error);

// Tells the user, once a process, why the port cannot be used and how to
// mend it.
void report_unusable_port(const std::string& why);

}  // namespace pelmora::ports
