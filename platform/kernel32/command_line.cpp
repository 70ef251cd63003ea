// The process's command line: the program as it was started, then its
// arguments joined by single blanks, in the ANSI code page; and its words.
#include "pelmora/command_line.h"

#include <mutex>
#include <string>

#include "kernel32.h"
#include "pelmora/host.h"
#include "pelmora/text.h"

namespace pelmora::kernel {

std::vector<std::string> command_line_words(std::string_view text, size_t max_words) {
    std::vector<std::string> words;
    bool between = true;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            between = true;
            continue;
        }
        if (between) {
            if (words.size() == max_words) break;  // the rest is dropped
            words.emplace_back();
            between = false;
        }
        words.back() += c;
    }
    return words;
}

}  // namespace pelmora::kernel

LPSTR WINAPI GetCommandLineA(void) {
    static std::string line;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string raw = pelmora::files::read_kernel_file("/proc/self/cmdline");
        if (!raw.empty() && raw.back() == '\0') raw.pop_back();
        std::string utf8;
        size_t start = 0;
        for (int index = 0; start <= raw.size(); ++index) {
            size_t end = raw.find('\0', start);
            if (end == std::string::npos) end = raw.size();
            std::string word = raw.substr(start, end - start);
            // The program's name is quoted when it holds a blank, so that the
            // text after it can be told apart.
            if (index == 0 && word.find_first_of(" \t") != std::string::npos) word = "\"" + word + "\"";
            if (index > 0) utf8 += ' ';
            utf8 += word;
            start = end + 1;
        }
        line = pelmora::text::utf8_to_ansi(utf8);
    });
    return line.data();
}
