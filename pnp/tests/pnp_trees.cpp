/*
 * Writes Plug-and-Play registry trees as .reg text and puts them in place of the ACPI branch in
 * the store. alloc turns descriptors into the hex(8) text of a resource list, device sets that
 * text under LogConf beside a PortName, and use_pnp deletes the old branch before it parses and
 * applies the joined text.
 */
#include "pnp_trees.h"

#include <cstdio>

#include "pelmora/reg_file.h"
#include "pelmora/registry_store.h"

namespace pelmora::pnp::testing {

const std::vector<Descriptor> kFour = {{1, 0x378, 8}, {1, 0x778, 3}, {2, 7, 0}, {4, 3, 0}};

std::string alloc(const std::vector<Descriptor>& descriptors, size_t cut_to, int count) {
    std::vector<uint8_t> b = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0};
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(static_cast<uint32_t>(count < 0 ? descriptors.size() : count));
    for (const auto& d : descriptors) {
        // Four bytes here and three 32-bit values from the branch below make 16 a descriptor. With
        // the 20 bytes before the first one, a single descriptor gives 20 + 16 = 36 bytes.
        b.insert(b.end(), {d.type, 1, static_cast<uint8_t>(d.type == 1 ? 5 : 1), 0});
        if (d.type == 1) {
            u32(d.a);
            u32(0);
            u32(d.b);
        } else if (d.type == 2) {
            u32(d.a);
            u32(d.a);
            u32(0xFFFFFFFF);
        } else {
            u32(d.a);
            u32(0);
            u32(0);
        }
    }
    // A cut of 40 with two descriptors keeps the first whole and just the leading four bytes of
    // the second; 0 means no cut.
    if (cut_to) b.resize(cut_to);
    std::string out = "hex(8):";
    char hex[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", b[i]);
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
    // Applying .reg text adds to the keys already there, so the old branch has to go first.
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
