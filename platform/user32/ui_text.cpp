// The text ui: a message box printed to standard error, answered OK at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pelmora/ui.h"
#include "user32.h"

namespace pelmora::ui {
namespace {

const char* icon_word(Icon icon) {
    switch (icon) {
        case Icon::Error: return "error";
        case Icon::Question: return "question";
        case Icon::Warning: return "warning";
        case Icon::Information: return "information";
        case Icon::None: break;
    }
    return nullptr;
}

class TextBackend : public Backend {
public:
    int message_box(const std::string& caption, const std::string& text, Icon icon,
                    unsigned buttons) override {
        (void)buttons;
        std::string printed = format_message_box(caption, text, icon);
        std::fwrite(printed.data(), 1, printed.size(), stderr);
        std::fflush(stderr);
        return IDOK;
    }
    // A window is printed and counts as closed at once.
    void show_form(std::shared_ptr<forms::Form> form) override {
        std::string printed = forms::text_view(*form);
        std::fwrite(printed.data(), 1, printed.size(), stdout);
        std::fflush(stdout);
    }
    void run_windows() override {}
    bool windows_open() const override { return false; }
};

}  // namespace

std::string format_message_box(const std::string& caption, const std::string& text, Icon icon) {
    std::string out = caption + ": ";
    if (const char* word = icon_word(icon)) out += std::string(word) + ": ";
    // A carriage return ends a line; so does CR LF or a lone LF.
    bool first = true;
    size_t pos = 0;
    while (true) {
        size_t end = text.find_first_of("\r\n", pos);
        std::string line = text.substr(pos, end == std::string::npos ? end : end - pos);
        if (first) out += line;
        else out += line.empty() ? "" : "  " + line;
        out += '\n';
        first = false;
        if (end == std::string::npos) break;
        pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return out;
}

Backend& backend() {
    // The Qt renderer joins here as a plugin; until one loads, every choice
    // falls back to text.
    static TextBackend text_backend;
    return text_backend;
}

}  // namespace pelmora::ui
