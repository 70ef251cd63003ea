// Registry values as reg.exe prints and takes them.
#pragma once

#include <string>

#include "pelmora/registry_store.h"

namespace pelmora::pccli {

// "REG_SZ", ...; false for a type name reg.exe does not know.
std::string type_name(DWORD type);
bool type_from_name(const std::string& name, DWORD* type);

// The data as reg query shows it.
std::string format_data(DWORD type, const std::string& data);
// The data reg add stores for /d; false with *error when it does not fit.
bool parse_data(DWORD type, const std::string& text, const std::string& separator,
                std::string* data, std::string* error);

}  // namespace pelmora::pccli
