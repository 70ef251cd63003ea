// Small conversions the COM runtime shares.
#pragma once

#include <string>

#include "ole32.h"

namespace pelmora::com {

std::string guid_text(REFGUID guid);
std::string narrow(const OLECHAR* text);  // UTF-16 to UTF-8
std::u16string wide(const std::string& utf8);
HRESULT from_win32(LONG code);

}  // namespace pelmora::com
