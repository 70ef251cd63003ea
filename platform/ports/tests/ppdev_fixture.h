// Real device nodes for the tests of real ports, and the ppdev stand-in
// (ppdev_standin.cpp beside this file) that answers one of them in the
// test's child processes.
#pragma once

#include <string>
#include <vector>

#include "child.h"

namespace pelmora::testing {

// A character device node (mknod); false when this process may not make one
// (only root may).
bool make_node(const std::string& path, unsigned major, unsigned minor);

// ppdev's major number.
constexpr unsigned kPpdevMajor = 99;

// A ppdev node scratch/parport0 with the interface board and display behind
// it in scratch/hw, answered in every child started while it lives.
class PpdevStandIn {
public:
    explicit PpdevStandIn(const std::string& scratch);
    ~PpdevStandIn();
    PpdevStandIn(const PpdevStandIn&) = delete;
    PpdevStandIn& operator=(const PpdevStandIn&) = delete;

    bool made() const { return made_; }
    const std::string& node() const { return node_; }
    // The port's modes as the kernel names them; a ppdev call that fails.
    void set_modes(const std::string& modes);
    // The port's IRQ, which a claim enables (none unless set).
    void set_irq(const std::string& irq);
    void fail(const std::string& call);
    // The folder that keeps the stand-in's board and display.
    const std::string& hardware_folder() const { return folder_; }

private:
    std::string node_, folder_;
    bool made_ = false;
};

}  // namespace pelmora::testing
