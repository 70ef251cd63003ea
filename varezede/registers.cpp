// The port's three registers at the base address that LPTx holds, looked up
// afresh on every access.
#include "conio.h"
#include "exports.h"
#include "library_state.h"

namespace pelmora::varezede {
namespace {

LONG port_base_lookup(LONG offset) {
    HKEY key;
    if (RegOpenKeyA(HKEY_CURRENT_USER, kTovelanKey, &key) != ERROR_SUCCESS) return -1;
    LONG result = -1;
    DWORD type = 0, size = 0;
    RegQueryValueExA(key, "LPTx", nullptr, &type, nullptr, &size);
    if (type == REG_DWORD) {
        BYTE data[4];
        size = sizeof data;
        // A value too short to hold both bytes of the address gives none.
        if (RegQueryValueExA(key, "LPTx", nullptr, &type, data, &size) == ERROR_SUCCESS && size >= 2)
            result = data[0] + 256 * data[1] + offset;
    }
    RegCloseKey(key);
    return result;
}

// The checks every register function makes first, in their order.
LONG register_address(LONG offset) {
    Last_Error = 0;
    if (Open_Status == -1) {
        Last_Error = 3;
        return -1;
    }
    if (!has_port_access()) {
        Last_Error = 1;
        return -1;
    }
    LONG address = port_base_lookup(offset);
    if (address == -1) Last_Error = 2;
    return address;
}

// The port instructions themselves. An access that the port cannot carry
// out (a real port that cannot be used) leaves its cause as the thread's
// last error and gives Last_Error 4, so that nobody takes its 0xFF for what
// the hardware said; one that it does leaves the last error as it was.
template <typename Access>
bool port_access(Access access) {
    DWORD before = GetLastError();
    SetLastError(ERROR_SUCCESS);
    access();
    if (GetLastError() == ERROR_SUCCESS) {
        SetLastError(before);
        return true;
    }
    Last_Error = 4;
    return false;
}

bool port_out(LONG port, LONG value) {
    return port_access([&] { _outp(static_cast<unsigned short>(port & 0xFFFF), value & 0xFF); });
}

bool port_in(LONG port, LONG* value) {
    LONG read = 0;
    bool done = port_access([&] { read = _inp(static_cast<unsigned short>(port & 0xFFFF)) & 0xFF; });
    *value = done ? read : 0;
    return done;
}

LONG write_register(LONG offset, LONG value) {
    return guard_export(-1, [&] {
        LONG address = register_address(offset);
        if (address == -1) return -1;
        return port_out(address, value) ? address : -1;
    });
}

LONG read_register(LONG offset) {
    return guard_export(0, [&] {
        LONG address = register_address(offset);
        LONG value = 0;
        if (address != -1) port_in(address, &value);
        return value;
    });
}

}  // namespace
}  // namespace pelmora::varezede

using namespace pelmora::varezede;

LONG WINAPI Zapis_Data(LONG value) { return write_register(0, value); }
LONG WINAPI Zapis_Status(LONG value) { return write_register(1, value); }
LONG WINAPI Zapis_Control(LONG value) { return write_register(2, value); }
LONG WINAPI Cteni_Data(void) { return read_register(0); }
LONG WINAPI Cteni_Status(void) { return read_register(1); }
LONG WINAPI Cteni_Control(void) { return read_register(2); }

LONG WINAPI Zapis(LONG port, LONG value) {
    Last_Error = 0;
    if (!has_port_access()) {
        Last_Error = 1;
        return -1;
    }
    return port_out(port, value) ? port : -1;
}

LONG WINAPI Cteni(LONG port) {
    Last_Error = 0;
    if (!has_port_access()) {
        Last_Error = 1;
        return 0;
    }
    LONG value = 0;
    port_in(port, &value);
    return value;
}

LONG WINAPI Error(void) { return Last_Error; }

LONG WINAPI HandleCreateFile(void) {
    return static_cast<LONG>(reinterpret_cast<intptr_t>(Device_Handle));
}
