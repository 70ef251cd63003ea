/*
 * Builds Plug-and-Play trees as .reg text and loads them into the PC's registry. Descriptors go
 * through alloc, which gives the text that device puts into a device's LogConf key. A test joins
 * such pieces into a body, and only use_pnp, which parses and applies it, changes the registry.
 */
#include "pnp_trees.h"

#include <cstdio>

#include "pelmora/reg_file.h"
#include "pelmora/registry_store.h"

namespace pelmora::pnp::testing {

Descriptor io(uint32_t start, uint32_t length) { return io_port_range(start, length, start < 0x400); }
Descriptor irq(uint32_t number) { return interrupt(number); }
Descriptor dma(uint32_t channel) { return dma_channel(channel); }

const std::vector<Descriptor> kFour = {io_port_range(0x378, 8, true), io_port_range(0x778, 3, true), irq(7), dma(3)};

std::string alloc(const std::vector<Descriptor>& descriptors, size_t cut_to, int count) {
    std::string list = resource_list(descriptors);
    // The count is four bytes at offset 16, low byte first, so 258 (0x102) is stored as 02 01 00
    // 00; the descriptors after it stay as they are.
    if (count >= 0)
        for (int i = 0; i < 4; ++i) list[16 + i] = static_cast<char>(static_cast<uint32_t>(count) >> (8 * i));
    // Cut last: the count's bytes must still be there when they are overwritten above.
    if (cut_to) list.resize(cut_to);
    std::string out = "hex(8):";
    char hex[4];
    for (size_t i = 0; i < list.size(); ++i) {
        // Without the cast a byte of 0x80 would be sign-extended where char is signed and print as
        // "fff".
        std::snprintf(hex, sizeof hex, "%02x", static_cast<uint8_t>(list[i]));
        out += std::string(i ? "," : "") + hex;
    }
    return out;
}

std::string key(const std::string& path, const std::string& values) {
    return "[" + std::string(kAcpi) + "\\" + path + "]\r\n" + values;
}

std::string device(const std::string& path, const std::string& port_name, const std::string& alloc_value) {
    return key(path + "\\Device Parameters", port_name.empty() ? "" : "\"PortName\"=\"" + port_name + "\"\r\n") +
           key(path + "\\LogConf", alloc_value.empty() ? "" : "\"AllocConfig\"=" + alloc_value + "\r\n");
}

::testing::AssertionResult use_pnp(const std::string& body) {
    registry::Key machine, acpi;
    registry::root_key(registry::Root::LocalMachine, &machine);
    // Applying .reg text merges into what is there, so devices of the old tree would remain beside
    // the new ones.
    if (registry::open_key(machine, "SYSTEM\\CurrentControlSet\\Enum\\ACPI", &acpi) == 0) registry::delete_tree(acpi);
    std::vector<regfile::Entry> entries;
    std::string error;
    if (!regfile::parse("Windows Registry Editor Version 5.00\r\n\r\n[" + std::string(kAcpi) + "]\r\n" + body, &entries,
                        &error) ||
        regfile::apply(entries, &error) != 0)
        return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

}  // namespace pelmora::pnp::testing
