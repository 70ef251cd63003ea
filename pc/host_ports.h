// The parallel ports of the machine pelmora-pc runs on, as the kernel lists
// them in /proc/sys/dev/parport, with their ppdev device nodes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelmora::pccli {

struct HostPort {
    unsigned number = 0;       // parportN
    std::string node;          // /dev/parportN when it is a ppdev node, else ""
    std::string node_problem;  // what keeps this user from the node, with the fix; "" when nothing
    unsigned long base = 0;    // I/O base address
    unsigned long base_hi = 0; // the ECP registers' base, 0 when none
    int irq = -1;              // -1: none
    int dma = -1;              // -1: none
    std::string modes;         // as the kernel names them: PCSPP,TRISTATE,...

    std::string name() const { return "parport" + std::to_string(number); }
    bool bidirectional() const;
};

// Every port the kernel knows, by number; none when its parport driver is
// not loaded (*driver_loaded false) or it found no port.
std::vector<HostPort> host_ports(bool* driver_loaded);
std::optional<HostPort> host_port(const std::string& name);

}  // namespace pelmora::pccli
