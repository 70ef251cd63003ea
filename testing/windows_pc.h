// The PC read and changed through its Windows interfaces in the test's own
// process, as any program of the PC would: its keys and values, its
// services. For the tests of what other programs did to the PC.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows.h"

namespace pelmora::testing {

// Whether root\path opens.
bool key_exists(HKEY root, const std::string& path);
// The names of its subkeys in enumeration order; none when it does not open.
std::vector<std::string> subkey_names(HKEY root, const std::string& path);

// A value as RegQueryValueExA reads it.
struct RegistryValue {
    LONG status = ERROR_FILE_NOT_FOUND;
    DWORD type = 0;
    std::string data;
};
RegistryValue read_value(HKEY root, const std::string& path, const std::string& name);
// The string a REG_SZ holds, without its NUL; "" for anything else.
std::string read_string(HKEY root, const std::string& path, const std::string& name);

// Keys and values set or deleted as the lines of a .reg file (what follows
// its header) say, all in one transaction, as reg import does.
::testing::AssertionResult import_reg(const std::string& lines);

// A service as the service control manager has it: "running", "stopped",
// or "none" when there is none of that name.
std::string service_state(const std::string& name);
// A kernel driver's service made, started, stopped, deleted (or marked for
// deletion while it runs): the error, ERROR_SUCCESS when done.
DWORD create_driver_service(const std::string& name, const std::string& driver_path);
DWORD start_service(const std::string& name);
DWORD stop_service(const std::string& name);
DWORD delete_service(const std::string& name);

}  // namespace pelmora::testing
