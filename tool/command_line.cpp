#include "command_line.h"

#include "pelmora/command_line.h"

namespace pelmora::tool {

std::vector<std::string> Split_Command_Line(const std::string& text) {
    return kernel::command_line_words(text, kMaxWords);
}

std::string arguments_text(const std::string& command_line) {
    size_t i = 0;
    if (!command_line.empty() && command_line[0] == '"') {
        size_t close = command_line.find('"', 1);
        i = close == std::string::npos ? command_line.size() : close + 1;
    } else {
        while (i < command_line.size() && command_line[i] != ' ' && command_line[i] != '\t') ++i;
    }
    if (i < command_line.size() && (command_line[i] == ' ' || command_line[i] == '\t')) ++i;
    return command_line.substr(i);
}

}  // namespace pelmora::tool
