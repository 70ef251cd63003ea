#include "lpt1_resources.h"

#include <vector>

#include "advapi32.h"
#include "pelmora/pc.h"
#include "pelmora/registry_store.h"
#include "pelmora/text.h"
#include "win_errors.h"

namespace pelmora::pccli {
namespace {

using registry::Key;

constexpr const char* kAcpi = "SYSTEM\\CurrentControlSet\\Enum\\ACPI";

void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// One partial descriptor: type, share disposition (device exclusive), flags,
// and its 12 bytes of data.
void descriptor(std::string& out, uint8_t type, uint16_t flags, uint32_t a, uint32_t b, uint32_t c) {
    out += static_cast<char>(type);
    out += static_cast<char>(1);
    put16(out, flags);
    put32(out, a);
    put32(out, b);
    put32(out, c);
}

// A port of the ISA range decodes 10 address bits, its ECP range included;
// one above (a PCI card) decodes 16.
void io_range(std::string& out, const HostPort& port, unsigned long base, uint32_t length) {
    descriptor(out, 1, port.base < 0x400 ? 0x0005 : 0x0011, static_cast<uint32_t>(base), 0, length);
}

bool names_lpt1(const Key& device) {
    Key parameters;
    DWORD type = 0;
    std::string data;
    if (registry::open_key(device, "Device Parameters", &parameters) != ERROR_SUCCESS ||
        registry::query_value(parameters, "PortName", &type, &data) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    std::u16string name = text::from_utf16le_bytes(data);
    return name.substr(0, name.find(u'\0')) == u"LPT1";
}

// The device key (ACPI\<id>\<instance>) whose PortName is LPT1.
LONG find_lpt1(const Key& acpi, Key* device) {
    std::vector<std::string> ids;
    if (LONG status = registry::list_subkeys(acpi, &ids); status != ERROR_SUCCESS) return status;
    for (const auto& id : ids) {
        Key hardware;
        std::vector<std::string> instances;
        if (registry::open_key(acpi, id, &hardware) != ERROR_SUCCESS ||
            registry::list_subkeys(hardware, &instances) != ERROR_SUCCESS)
            continue;
        for (const auto& instance : instances)
            if (registry::open_key(hardware, instance, device) == ERROR_SUCCESS && names_lpt1(*device))
                return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG new_lpt1(const Key& acpi, Key* device) {
    Key parameters;
    LONG status = registry::create_key(acpi, "PNP0401\\4&1a2f5c71&0", device);
    if (status == ERROR_SUCCESS) status = registry::create_key(*device, "Device Parameters", &parameters);
    if (status == ERROR_SUCCESS)
        status = registry::set_value(parameters, "PortName", REG_SZ, text::utf16le_bytes(std::u16string(u"LPT1") + u'\0'));
    return status;
}

}  // namespace

std::string resource_list(const HostPort& port) {
    std::string partial;
    uint32_t count = 0;
    io_range(partial, port, port.base, 8), ++count;
    if (port.base_hi != 0) io_range(partial, port, port.base_hi, 3), ++count;
    if (port.irq >= 0)
        descriptor(partial, 2, 0x0001, static_cast<uint32_t>(port.irq), static_cast<uint32_t>(port.irq), 0xFFFFFFFF), ++count;
    if (port.dma >= 0) descriptor(partial, 4, 0x0000, static_cast<uint32_t>(port.dma), 0, 0), ++count;
    std::string out;
    put32(out, 1);  // one full descriptor
    put32(out, 1);  // on the ISA bus
    put32(out, 0);  // bus number
    put16(out, 1);  // version
    put16(out, 1);  // revision
    put32(out, count);
    return out + partial;
}

LONG make_lpt1(const HostPort& port) {
    registry::Transaction transaction;
    if (transaction.status() != ERROR_SUCCESS) return transaction.status();
    Key machine, acpi, device, log_conf;
    LONG status = registry::root_key(registry::Root::LocalMachine, &machine);
    if (status == ERROR_SUCCESS) status = registry::create_key(machine, kAcpi, &acpi);
    if (status == ERROR_SUCCESS && find_lpt1(acpi, &device) != ERROR_SUCCESS) status = new_lpt1(acpi, &device);
    if (status == ERROR_SUCCESS) status = registry::create_key(device, "LogConf", &log_conf);
    if (status == ERROR_SUCCESS) status = registry::set_value(log_conf, "AllocConfig", REG_RESOURCE_LIST, resource_list(port));
    if (status == ERROR_SUCCESS) status = pc::set_setting("ports", "ppdev:" + port.node);
    return status == ERROR_SUCCESS ? transaction.commit() : status;
}

}  // namespace pelmora::pccli
