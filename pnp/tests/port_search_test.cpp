// The search for a named port over trees built in the test's memory: which
// key names the port, which device it belongs to and whose AllocConfig is
// read, as the port address resolver walks the Plug-and-Play data.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pelmora/alloc_config.h"
#include "pelmora/port_search.h"

namespace pelmora::pnp {
namespace {

const std::string kAcpi = kAcpiPath;

// The registry below HKEY_LOCAL_MACHINE, held in memory: each key's subkeys
// in the order they were added, and its values.
class MemoryTree : public Tree {
public:
    // Adds the key at path below ACPI, and the keys above it, each a parent's last subkey.
    MemoryTree& key(const std::string& path) {
        std::string full = kAcpi;
        for (size_t at = 0; at <= path.size();) {
            size_t end = path.find('\\', at);
            if (end == std::string::npos) end = path.size();
            std::string name = path.substr(at, end - at);
            auto& names = subkeys_[full];
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
            full += "\\" + name;
            subkeys_[full];
            at = end + 1;
        }
        return *this;
    }
    MemoryTree& value(const std::string& path, const std::string& name, uint32_t type, const std::string& data) {
        key(path);
        values_[{kAcpi + "\\" + path, name}] = {type, data};
        return *this;
    }
    // A device as Windows lays one out: PortName (with the NUL the ANSI
    // functions give) in its Device Parameters, AllocConfig in its LogConf.
    MemoryTree& device(const std::string& path, const std::string& port_name, const std::string& alloc_config) {
        value(path + "\\Device Parameters", "PortName", kRegSz, port_name + '\0');
        if (!alloc_config.empty()) value(path + "\\LogConf", "AllocConfig", kRegResourceList, alloc_config);
        else key(path + "\\LogConf");
        return *this;
    }

    bool subkeys(const std::string& path, std::vector<std::string>* names) override {
        auto it = subkeys_.find(path);
        if (it == subkeys_.end()) return false;
        *names = it->second;
        return true;
    }
    bool value(const std::string& path, const char* name, uint32_t* type, std::string* data) override {
        auto it = values_.find({path, name});
        if (it == values_.end()) return false;
        *type = it->second.first;
        *data = it->second.second;
        return true;
    }

private:
    std::map<std::string, std::vector<std::string>> subkeys_;
    std::map<std::pair<std::string, std::string>, std::pair<uint32_t, std::string>> values_;
};

const std::string kPrinter = resource_list(
    {io_port_range(0x378, 8, true), io_port_range(0x778, 3, true), interrupt(7), dma_channel(3)});
const std::string kSerial = resource_list({io_port_range(0x3F8, 8, true), interrupt(4)});

std::string at(const std::string& path) { return path.empty() ? "" : kAcpi + "\\" + path; }

TEST(PortSearch, FindsTheKeyTheDeviceAndTheResourcesTheResolverReads) {
    std::string long_device(206, 'd');  // ACPI\PNP0401\<it>\X fits 254 characters, <it>\LogConf does not
    struct Case {
        const char* what;
        MemoryTree tree;
        std::string port_name_key, device, alloc_config_key;  // below ACPI; "" for none
    } cases[] = {
        {"the fresh PC's printer port", MemoryTree().device("PNP0401\\4&1a2f5c71&0", "LPT1", kPrinter),
         "PNP0401\\4&1a2f5c71&0\\Device Parameters", "PNP0401\\4&1a2f5c71&0", "PNP0401\\4&1a2f5c71&0\\LogConf"},
        {"no AllocConfig: the walk ends at the device, the serial port after it unread",
         MemoryTree().device("PNP0401\\1", "LPT1", "").device("PNP0501\\1", "COM1", kSerial),
         "PNP0401\\1\\Device Parameters", "PNP0401\\1", ""},
        {"a BootConfig is no allotment",
         MemoryTree()
             .value("PNP0401\\1\\Device Parameters", "PortName", kRegSz, std::string("LPT1") + '\0')
             .value("PNP0401\\1\\LogConf", "BootConfig", kRegResourceList, kPrinter),
         "PNP0401\\1\\Device Parameters", "PNP0401\\1", ""},
        {"resources of another type are no allotment",
         MemoryTree()
             .value("PNP0401\\1\\Device Parameters", "PortName", kRegSz, std::string("LPT1") + '\0')
             .value("PNP0401\\1\\LogConf", "AllocConfig", 3, kPrinter),
         "PNP0401\\1\\Device Parameters", "PNP0401\\1", ""},
        {"the device key's own AllocConfig, asked last",
         MemoryTree()
             .value("PNP0401\\1", "AllocConfig", kRegResourceList, kSerial)
             .value("PNP0401\\1\\Device Parameters", "PortName", kRegSz, std::string("LPT1") + '\0'),
         "PNP0401\\1\\Device Parameters", "PNP0401\\1", "PNP0401\\1"},
        {"the device's keys from its first, those before the name included",
         MemoryTree()
             .value("PNP0401\\1\\A", "AllocConfig", kRegResourceList, kSerial)
             .value("PNP0401\\1\\B", "PortName", kRegSz, std::string("LPT1") + '\0'),
         "PNP0401\\1\\B", "PNP0401\\1", "PNP0401\\1\\A"},
        {"a key's subkeys before its values",
         MemoryTree()
             .value("PNP0401\\1", "PortName", kRegSz, std::string("LPT1") + '\0')
             .value("PNP0401\\1\\Inner", "PortName", kRegSz, std::string("LPT1") + '\0')
             .value("PNP0401\\1\\Inner", "AllocConfig", kRegResourceList, kPrinter),
         "PNP0401\\1\\Inner", "PNP0401\\1", "PNP0401\\1\\Inner"},
        {"resources named PortName are no name",
         MemoryTree()
             .value("PNP0303\\1", "PortName", kRegResourceList, kSerial)
             .device("PNP0401\\1", "LPT1", kPrinter),
         "PNP0401\\1\\Device Parameters", "PNP0401\\1", "PNP0401\\1\\LogConf"},
        {"a name compared in its first four characters",
         MemoryTree().device("PNP0400\\1", "LPT1 ", "").device("PNP0401\\4&1a2f5c71&0", "LPT1", kPrinter),
         "PNP0400\\1\\Device Parameters", "PNP0400\\1", ""},
        {"another port's name", MemoryTree().device("PNP0401\\4&1a2f5c71&0", "LPT2", kPrinter), "", "", ""},
        {"no printer port at all", MemoryTree().device("PNP0501\\1", "COM1", kSerial), "", "", ""},
        {"no Plug-and-Play data", MemoryTree(), "", "", ""},
        {"a device whose LogConf lies too deep: its path is cut and names no key",
         MemoryTree()
             .value("PNP0401\\" + long_device + "\\X", "PortName", kRegSz, std::string("LPT1") + '\0')
             .value("PNP0401\\" + long_device + "\\LogConf", "AllocConfig", kRegResourceList, kPrinter),
         "PNP0401\\" + long_device + "\\X", "PNP0401\\" + long_device, ""},
        {"a key whose name fills 255 characters is never read",
         MemoryTree()
             .value("PNP0401\\" + std::string(255, 'n'), "PortName", kRegSz, std::string("LPT1") + '\0')
             .device("PNP0401\\1", "LPT1", kSerial),
         "PNP0401\\1\\Device Parameters", "PNP0401\\1", "PNP0401\\1\\LogConf"},
    };
    for (auto& c : cases) {
        Found found = find_port(c.tree, "LPT1");
        EXPECT_EQ(found.port_name_key, at(c.port_name_key)) << c.what;
        EXPECT_EQ(found.device, at(c.device)) << c.what;
        EXPECT_EQ(found.alloc_config_key, at(c.alloc_config_key)) << c.what;
        std::string data;
        uint32_t type = 0;
        if (!c.alloc_config_key.empty()) c.tree.value(at(c.alloc_config_key), "AllocConfig", &type, &data);
        EXPECT_EQ(found.alloc_config, data) << c.what;
    }
}

// A parent whose path fills all 255 characters is said each time its
// subkeys' paths lose it; a name that fills them is passed over unsaid.
TEST(PortSearch, APathThatFillsItsCharactersIsSaid) {
    std::string parent = "PNP0401\\" + std::string(254 - kAcpi.size() - 9, 'p');  // ACPI\PNP0401\<it> is 254
    ASSERT_EQ((kAcpi + "\\" + parent).size(), 254u);
    MemoryTree tree;
    tree.key(parent + "\\A").key(parent + "\\B");
    int said = 0;
    EXPECT_EQ(find_port(tree, "LPT1", [&] { ++said; }).port_name_key, "");
    EXPECT_EQ(said, 0);

    std::string full = parent + "x";  // 255: no room for its NUL
    MemoryTree filled;
    filled.key(full + "\\A").key(full + "\\B");
    find_port(filled, "LPT1", [&] { ++said; });
    EXPECT_EQ(said, 2);

    MemoryTree long_name;
    long_name.key("PNP0401\\" + std::string(255, 'n'));
    said = 0;
    find_port(long_name, "LPT1", [&] { ++said; });
    EXPECT_EQ(said, 0);
}

}  // namespace
}  // namespace pelmora::pnp
