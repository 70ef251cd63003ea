// The tool's splitter and parameter reader on any text: never more than ten
// words, no empty word, and a parameter either a byte or refused.
#include <cstddef>
#include <cstdint>
#include <string>

#include "command_line.h"
#include "parameter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto words = pelmora::tool::Split_Command_Line(pelmora::tool::arguments_text(text));
    if (words.size() > pelmora::tool::kMaxWords) __builtin_trap();
    for (const auto& w : words)
        if (w.empty() || w.find_first_of(" \t") != std::string::npos) __builtin_trap();
    auto value = pelmora::tool::parameter_byte(text.substr(0, 4));
    if (value && (*value < 0 || *value > 255)) __builtin_trap();
    return 0;
}
