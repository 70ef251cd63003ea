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

}  // namespace pelmora::ports
