// The tool's messages, in the ANSI code page the system speaks.
#pragma once

#include <string>

namespace pelmora_tool {

// UTF-8 text of the sources to the ANSI code page.
std::string ansi(const char* utf8);

// A modal box with the exclamation icon, captioned with the application title.
void show_warning(const std::string& ansi_text);
// A modal box with the information icon and a title of its own.
void show_information(const std::string& ansi_title, const std::string& ansi_text);

namespace msg {
std::string already_running();
std::string port_unavailable();
std::string no_command();
std::string missing_second_word();
std::string unknown_switch(const std::string& ansi_word);
std::string out_of_range();
std::string line_timeout(const char* primitive);
std::string library_missing();
std::string function_missing(const char* function);
}  // namespace msg

}  // namespace pelmora_tool
