// The tool's messages, in the ANSI code page the system speaks.
#pragma once

#include <string>

namespace pelmora::tool {

// UTF-8 text of the sources to the ANSI code page.
std::string ansi(const char* utf8);

// A modal box with the exclamation icon, captioned with the application
// title. Its line in English comes first, on standard error
// (pc::tell_in_english); none when english is empty, as when the port's own
// report has said it.
void show_warning(const std::string& ansi_text, const std::string& english);
// A modal box with the information icon and a title of its own.
void show_information(const std::string& ansi_title, const std::string& ansi_text);

// The system's text for a Win32 error code, in the ANSI code page, without
// its line end; "Error N." when the system has none.
std::string system_error_text(unsigned long code);

namespace msg {
std::string already_running();
std::string port_unavailable();
std::string no_command();
std::string missing_second_word();
std::string unknown_switch(const std::string& ansi_word);
std::string out_of_range();
std::string line_timeout(const char* primitive);
// The same stop for standard error, in English: the line change, the time
// it was awaited, and what to check.
std::string unacknowledged_in_english(const char* primitive, int waited_ms);
// Another process (LCDd's driver) holds the display.
std::string display_held(const std::string& program, long pid);
std::string library_missing();
std::string function_missing(const char* function);
// UnLock_ gave -1 with the library's code; system_text is the system's text
// for the failure of the call behind it.
std::string unlock_failed(long code, const std::string& system_text);
// UnLock_ went through, but the giveio device did not open.
std::string device_not_opened(const std::string& system_text);
}  // namespace msg

// The same messages in English, with what to do: the boxes' texts are fixed
// in Czech, and these go beside them. Words are the ANSI words of the run.
namespace english {
std::string already_running();
// OpenPort gave -1; code is the library's error code.
std::string port_unavailable(long code);
std::string no_command();
std::string missing_second_word(const std::string& ansi_switch);
std::string unknown_switch(const std::string& ansi_word);
std::string out_of_range(const std::string& ansi_parameter);
std::string function_missing(const char* function);
}  // namespace english

}  // namespace pelmora::tool
