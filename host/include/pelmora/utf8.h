// UTF-8, the host's text.
#pragma once

#include <string>

namespace pelmora::text {

// Appends one character in UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// One character in UTF-8.
std::string utf8_of(char32_t code_point);

}  // namespace pelmora::text
