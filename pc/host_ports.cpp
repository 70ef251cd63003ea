#include "host_ports.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pelmora/ports.h"

namespace pelmora::pccli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kParportTree = "/proc/sys/dev/parport";

std::string read_first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::optional<unsigned> port_number(const std::string& name) {
    if (name.rfind("parport", 0) != 0 || name.size() == 7 || name.size() > 10) return std::nullopt;
    for (size_t i = 7; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
    return static_cast<unsigned>(std::stoul(name.substr(7)));
}

std::optional<HostPort> read_port(const fs::path& folder) {
    auto number = port_number(folder.filename().string());
    if (!number) return std::nullopt;
    HostPort port;
    port.number = *number;
    std::istringstream bases(read_first_line(folder / "base-addr"));
    if (!(bases >> port.base)) return std::nullopt;
    bases >> port.base_hi;
    std::istringstream(read_first_line(folder / "irq")) >> port.irq;
    std::istringstream(read_first_line(folder / "dma")) >> port.dma;
    port.modes = read_first_line(folder / "modes");
    std::string node = "/dev/" + port.name();
    if (ports::ppdev_node_refusal(node).empty()) {
        port.node = node;
        port.node_problem = ports::ppdev_access_problem(node);
    }
    return port;
}

}  // namespace

bool HostPort::bidirectional() const {
    std::istringstream names(modes);
    std::string mode;
    while (std::getline(names, mode, ','))
        if (mode == "TRISTATE") return true;
    return false;
}

std::vector<HostPort> host_ports(bool* driver_loaded) {
    std::vector<HostPort> found;
    std::error_code error;
    *driver_loaded = fs::is_directory(kParportTree, error);
    for (const auto& entry : fs::directory_iterator(kParportTree, error))
        if (auto port = read_port(entry.path())) found.push_back(*port);
    std::sort(found.begin(), found.end(), [](const HostPort& a, const HostPort& b) { return a.number < b.number; });
    return found;
}

std::optional<HostPort> host_port(const std::string& name) {
    if (!port_number(name)) return std::nullopt;
    return read_port(fs::path(kParportTree) / name);
}

}  // namespace pelmora::pccli
