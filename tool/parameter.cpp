#include "parameter.h"

#include <cmath>
#include <charconv>
#include <cstdlib>

namespace pelmora::tool {

double parameter_value(const std::string& text) {
    std::string s;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n') s += c;
    if (s.size() >= 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h' || s[1] == 'O' || s[1] == 'o')) {
        bool hex = s[1] == 'H' || s[1] == 'h';
        double value = 0;
        for (size_t i = 2; i < s.size(); ++i) {
            char c = s[i];
            int digit = c >= '0' && c <= '9' ? c - '0'
                        : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : -1;
            if (digit < 0 || (!hex && digit > 7)) break;
            value = value * (hex ? 16 : 8) + digit;
        }
        return value;
    }
    if (!s.empty() && s[0] == '&') return 0;  // & followed by neither H nor O: no number
    // Sign, digits with at most one point, exponent with E or D.
    size_t i = 0;
    std::string number;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) number += s[i++];
    bool digits = false, point = false;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || (s[i] == '.' && !point))) {
        if (s[i] == '.') point = true;
        else digits = true;
        number += s[i++];
    }
    if (!digits) return 0;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
        std::string exponent = "e";
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exponent += s[j++];
        size_t first = j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') exponent += s[j++];
        if (j > first) number += exponent;
    }
    // The point is "." whatever the locale.
    double value = 0;
    const char* begin = number.c_str() + (number[0] == '+' ? 1 : 0);
    auto [end, error] = std::from_chars(begin, number.c_str() + number.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) return number[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return value;
}

std::optional<int> parameter_byte(const std::string& text) {
    double value = parameter_value(text);
    if (!std::isfinite(value)) return std::nullopt;
    double rounded = std::nearbyint(value);  // half to even, the default rounding
    if (rounded < 0 || rounded > 255) return std::nullopt;
    return static_cast<int>(rounded);
}

}  // namespace pelmora::tool
