// The tool's fixed-length texts: storing cuts to the length or fills up
// with blanks on the right, so a text always has its number of characters.
#pragma once

#include <string>

namespace pelmora::tool {

inline std::string fixed_text(std::string text, size_t length) {
    text.resize(length, ' ');
    return text;
}

}  // namespace pelmora::tool
