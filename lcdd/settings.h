// The driver's settings, from LCDd.conf's [pelmora] section.
#pragma once

#include <optional>
#include <string>

namespace pelmora::lcdd {

struct Size {
    int width, height;
};

// "WxH": 1 to 4 rows, and no more columns than one controller's DDRAM
// holds for them (80 on one line, 40 on two, 20 on three or four).
std::optional<Size> parse_size(const std::string& text, std::string* why);

}  // namespace pelmora::lcdd
