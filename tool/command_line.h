// The tool's command line: the text after the program's name, cut into at
// most ten words at blanks and tabs.
#pragma once

#include <string>
#include <vector>

namespace pelmora::tool {

constexpr size_t kMaxWords = 10;

std::vector<std::string> Split_Command_Line(const std::string& text);
// The text of a whole command line after the program's own name.
std::string arguments_text(const std::string& command_line);

}  // namespace pelmora::tool
