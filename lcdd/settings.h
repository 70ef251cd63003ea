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

// A whole number from least to most; *why names key when it is not.
std::optional<int> parse_number(const char* key, const std::string& text, int least, int most, std::string* why);
// on/off, as LCDd's own switches are written: yes, on, true, 1 or no, off, false, 0.
std::optional<bool> parse_switch(const char* key, const std::string& text, std::string* why);

}  // namespace pelmora::lcdd
