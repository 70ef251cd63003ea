#include "settings.h"

#include <charconv>

namespace pelmora::lcdd {

std::optional<Size> parse_size(const std::string& text, std::string* why) {
    Size size{};
    const char* end = text.data() + text.size();
    auto [after_width, width_error] = std::from_chars(text.data(), end, size.width);
    bool ok = width_error == std::errc() && after_width < end && (*after_width == 'x' || *after_width == 'X');
    if (ok) {
        auto [after_height, height_error] = std::from_chars(after_width + 1, end, size.height);
        ok = height_error == std::errc() && after_height == end;
    }
    if (!ok) {
        *why = "Size \"" + text + "\" is not columns x rows, as in 16x2";
        return std::nullopt;
    }
    int most_columns = size.height == 1 ? 80 : size.height == 2 ? 40 : 20;
    if (size.height < 1 || size.height > 4 || size.width < 1 || size.width > most_columns) {
        *why = "Size " + text + " is no HD44780 display: it has 1 to 4 rows, and at most 80 columns on one row, 40 on "
               "two, 20 on three or four";
        return std::nullopt;
    }
    return size;
}

std::optional<int> parse_number(const char* key, const std::string& text, int least, int most, std::string* why) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value >= least && value <= most) return value;
    *why = std::string(key) + " \"" + text + "\" is no whole number from " + std::to_string(least) + " to " +
           std::to_string(most);
    return std::nullopt;
}

std::optional<bool> parse_switch(const char* key, const std::string& text, std::string* why) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* on : {"yes", "on", "true", "1"})
        if (lower == on) return true;
    for (const char* off : {"no", "off", "false", "0"})
        if (lower == off) return false;
    *why = std::string(key) + " \"" + text + "\" is none of on, off (or yes, no, true, false, 1, 0)";
    return std::nullopt;
}

}  // namespace pelmora::lcdd
