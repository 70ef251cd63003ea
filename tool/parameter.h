// Reading the numeric parameter of a switch, as the tool always has.
#pragma once

#include <optional>
#include <string>

namespace pelmora::tool {

// The value of a 4-character parameter text: &H and &O forms, decimals with
// a point and an exponent, rounded half to even. Any value, in or out of
// 0..255 (infinite past what a double holds).
double parameter_value(const std::string& text);
// The value as a byte, or nothing when it lies outside 0..255.
std::optional<int> parameter_byte(const std::string& text);

}  // namespace pelmora::tool
