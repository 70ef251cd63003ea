// ports: where the PC's port instructions go, and the machine's own parallel
// ports that can take the simulator's place.
#include <cstdio>
#include <string>

#include "commands.h"
#include "host_ports.h"
#include "lpt1_resources.h"
#include "pelmora/pc.h"
#include "pelmora/ports.h"
#include "win_errors.h"

namespace pelmora::pccli {
namespace {

std::string current() { return pc::setting("ports").value_or("sim"); }

int not_written(LONG status) {
    std::fprintf(stderr, "pelmora-pc: the PC's settings cannot be written (error %ld)\n", static_cast<long>(status));
    return 1;
}

std::string number_or_none(int value) { return value < 0 ? "none" : std::to_string(value); }

std::string hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

// A note on what still keeps this user from the port; the choice stands.
void note_access(const std::string& node) {
    std::string problem = ports::ppdev_access_problem(node);
    std::fflush(stdout);
    if (!problem.empty()) std::fprintf(stderr, "pelmora-pc: note: %s\n", problem.c_str());
}

int choose(const std::string& backend) {
    if (backend == "ioperm") {
        if (std::string refusal = ports::ioperm_refusal(); !refusal.empty()) {
            std::fprintf(stderr, "pelmora-pc: %s; the PC keeps %s\n", refusal.c_str(), current().c_str());
            return 1;
        }
    }
    if (backend.rfind("ppdev:", 0) == 0) {
        std::string node = backend.substr(6);
        if (std::string refusal = ports::ppdev_node_refusal(node); !refusal.empty()) {
            std::fprintf(stderr, "pelmora-pc: %s; the PC keeps %s\n", refusal.c_str(), current().c_str());
            return 1;
        }
        note_access(node);
    }
    LONG status = backend == "sim" ? pc::erase_setting("ports") : pc::set_setting("ports", backend);
    return status == ERROR_SUCCESS ? 0 : not_written(status);
}

int detect() {
    bool driver_loaded = false;
    auto found = host_ports(&driver_loaded);
    if (found.empty()) {
        std::puts(driver_loaded ? "No parallel port: the kernel knows none."
                                : "No parallel port: the kernel's parallel-port driver is not loaded (modprobe parport_pc).");
        return 0;
    }
    std::printf("%-9s %-14s %-8s %-5s %-5s %s\n", "NAME", "NODE", "BASE", "IRQ", "DMA", "MODES");
    for (const auto& port : found)
        std::printf("%-9s %-14s %-8s %-5s %-5s %s\n", port.name().c_str(), port.node.empty() ? "-" : port.node.c_str(),
                    hex(port.base).c_str(), number_or_none(port.irq).c_str(), number_or_none(port.dma).c_str(),
                    port.modes.c_str());
    std::puts("");
    for (const auto& port : found) {
        if (port.node.empty())
            std::printf("%s has no device node: load the ppdev driver (modprobe ppdev).\n", port.name().c_str());
        else if (!port.node_problem.empty())
            std::printf("%s: %s.\n", port.name().c_str(), port.node_problem.c_str());
        if (!port.bidirectional())
            std::printf("%s cannot switch its data lines to input: set it to PS/2, EPP or ECP mode in the firmware setup.\n",
                        port.name().c_str());
    }
    std::puts("Make one the PC's LPT1 with: pelmora-pc ports use parportN");
    return 0;
}

int use(const std::string& name) {
    auto port = host_port(name);
    if (!port) {
        std::fprintf(stderr, "pelmora-pc: the kernel knows no parallel port %s (see pelmora-pc ports detect)\n", name.c_str());
        return 1;
    }
    if (port->node.empty()) {
        std::fprintf(stderr, "pelmora-pc: %s: %s\n", name.c_str(), ports::ppdev_node_refusal("/dev/" + name).c_str());
        return 1;
    }
    if (!port->bidirectional()) {
        std::fprintf(stderr,
                     "pelmora-pc: %s cannot switch its data lines to input (modes %s), which the display's reads need; "
                     "set it to PS/2, EPP or ECP mode in the firmware setup\n",
                     name.c_str(), port->modes.c_str());
        return 1;
    }
    if (std::string refusal = make_lpt1(*port); !refusal.empty()) {
        std::fprintf(stderr, "pelmora-pc: %s\n", refusal.c_str());
        return 1;
    }
    std::printf("LPT1 is now %s on %s: I/O %s, IRQ %s, DMA %s\n", name.c_str(), port->node.c_str(), hex(port->base).c_str(),
                number_or_none(port->irq).c_str(), number_or_none(port->dma).c_str());
    note_access(port->node);
    return 0;
}

int backend(const Args& args) {
    if (args.empty()) {
        std::puts(current().c_str());
        return 0;
    }
    if (args.size() != 1 || !ports::valid_backend_name(args[0])) return kBadUsage;
    return choose(args[0]);
}

}  // namespace

Command ports_command() {
    Command ports{"ports", {"[sim | ppdev:/dev/parportN | ioperm]"},
                  "Where the PC's port instructions go: the simulated board and display (sim, the default), a real\n"
                  "parallel port through ppdev, or the host's ports through ioperm (as root). No argument: the current one.",
                  backend};
    ports.commands = {
        {"detect", {}, "The machine's parallel ports (/proc/sys/dev/parport): name, node, base, IRQ, DMA, modes.",
         [](const Args& args) { return args.empty() ? detect() : kBadUsage; }},
        {"use", {"parportN"}, "That port becomes the PC's LPT1: its base, IRQ and DMA in the Plug-and-Play data, ppdev on its node.",
         [](const Args& args) { return args.size() == 1 ? use(args[0]) : kBadUsage; }},
    };
    return ports;
}

}  // namespace pelmora::pccli
