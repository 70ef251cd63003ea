#include "lpt1_resources.h"

#include <vector>

#include "advapi32.h"
#include "pelmora/alloc_config.h"
#include "pelmora/pc.h"
#include "pelmora/ports.h"
#include "pelmora/registry_store.h"
#include "pelmora/text.h"
#include "win_errors.h"

namespace pelmora::pccli {
namespace {

using registry::Key;

// A new ECP printer port named LPT1, at an instance of its own; the path of
// its key for resources.
LONG new_lpt1(const Key& machine, std::string* log_conf) {
    Key hardware, device, parameters;
    LONG status = registry::create_key(machine, std::string(pnp::kAcpiPath) + "\\PNP0401", &hardware);
    std::string instance;
    for (int n = 0; status == ERROR_SUCCESS; ++n) {
        instance = "4&1a2f5c71&" + std::to_string(n);
        status = registry::open_key(hardware, instance, &device);
        if (status == ERROR_FILE_NOT_FOUND) {
            status = registry::create_key(hardware, instance, &device);
            break;
        }
    }
    if (status == ERROR_SUCCESS) status = registry::create_key(device, "Device Parameters", &parameters);
    if (status == ERROR_SUCCESS)
        status = registry::set_value(parameters, "PortName", REG_SZ, text::utf16le_bytes(std::u16string(u"LPT1") + u'\0'));
    *log_conf = std::string(pnp::kAcpiPath) + "\\PNP0401\\" + instance + "\\LogConf";
    return status;
}

LONG write_alloc_config(const Key& machine, const std::string& path, const std::string& resources) {
    Key key;
    LONG status = registry::create_key(machine, text::ansi_to_utf8(path), &key);
    return status == ERROR_SUCCESS ? registry::set_value(key, "AllocConfig", REG_RESOURCE_LIST, resources) : status;
}

std::string not_written(LONG status) {
    return "the PC's registry cannot be written (error " + std::to_string(status) + "); it keeps what it had";
}

}  // namespace

std::string resource_list(const HostPort& port) {
    bool ten_bit_decode = port.base < 0x400;
    std::vector<pnp::Descriptor> descriptors = {pnp::io_port_range(static_cast<uint32_t>(port.base), 8, ten_bit_decode)};
    if (port.base_hi != 0) descriptors.push_back(pnp::io_port_range(static_cast<uint32_t>(port.base_hi), 3, ten_bit_decode));
    if (port.irq >= 0) descriptors.push_back(pnp::interrupt(static_cast<uint32_t>(port.irq)));
    if (port.dma >= 0) descriptors.push_back(pnp::dma_channel(static_cast<uint32_t>(port.dma)));
    return pnp::resource_list(descriptors);
}

std::string make_lpt1(const HostPort& port) {
    registry::Transaction transaction;
    if (transaction.status() != ERROR_SUCCESS) return not_written(transaction.status());
    Key machine;
    LONG status = registry::root_key(registry::Root::LocalMachine, &machine);
    if (status != ERROR_SUCCESS) return not_written(status);

    // Where the resolver reads LPT1's resources, or would read them.
    pnp::Found found = ports::find_pnp_port("LPT1");
    std::string target = found.alloc_config_key;
    if (target.empty() && !found.port_name_key.empty()) target = found.device + "\\LogConf";
    if (target.empty()) status = new_lpt1(machine, &target);
    std::string resources = resource_list(port);
    if (status == ERROR_SUCCESS) status = write_alloc_config(machine, target, resources);
    if (status != ERROR_SUCCESS) return not_written(status);

    // Refused unless the resolver now answers with the port's base.
    pnp::Found written = ports::find_pnp_port("LPT1");
    std::string where = "HKEY_LOCAL_MACHINE\\" + text::ansi_to_utf8(target);
    if (written.alloc_config_key != target)
        return "the port address resolver would not find LPT1's resources at " + where +
               ": it cuts a key's path at 254 characters; the PC keeps what it had";
    if (pnp::answered_base(written.alloc_config, 0) != port.base)
        return "the port address resolver reads 16-bit port bases, and the port's base does not fit one; the PC "
               "keeps what it had";

    status = pc::set_setting("ports", "ppdev:" + port.node);
    if (status == ERROR_SUCCESS) status = transaction.commit();
    return status == ERROR_SUCCESS ? "" : not_written(status);
}

}  // namespace pelmora::pccli
