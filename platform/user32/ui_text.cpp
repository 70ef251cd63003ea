// The text ui: a message box printed to standard error, answered OK at once;
// inside a program with a log of its own, the box goes to that log.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "pelmora/program_folders.h"
#include "pelmora/messages.h"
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

// Inside a daemon (LCDd) nobody is at a screen: a box is an entry of its log,
// answered OK at once, and a window is not opened but noted there.
class LogBackend : public Backend {
public:
    int message_box(const std::string& caption, const std::string& text, Icon icon, unsigned) override {
        // One line, as a log's entries are: the box's lines joined by a
        // blank, without the indent of the text form.
        std::string entry;
        std::string box = format_message_box(caption, text, icon);
        for (size_t begin = 0; begin < box.size();) {
            size_t end = box.find('\n', begin);
            if (end == std::string::npos) end = box.size();
            std::string line = box.substr(begin, end - begin);
            line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
            if (!line.empty()) entry += (entry.empty() ? "" : " ") + line;
            begin = end + 1;
        }
        messages::say(icon == Icon::Error     ? messages::Severity::Error
                      : icon == Icon::Warning ? messages::Severity::Warning
                                              : messages::Severity::Notice,
                      entry);
        return IDOK;
    }
    void show_form(std::shared_ptr<forms::Form> form) override {
        messages::say(messages::Severity::Notice, "the window \"" + form->caption + "\" was not opened: no one is at a "
                                                  "screen of this program");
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

namespace {

// A display that answers: an X server's socket, a Wayland socket, or a Qt
// platform named outright (offscreen, say).
bool display_reachable() {
    if (const char* qpa = std::getenv("QT_QPA_PLATFORM"); qpa && *qpa) return true;
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string socket = wayland[0] == '/' ? wayland : std::string(runtime ? runtime : "") + "/" + wayland;
        if (access(socket.c_str(), F_OK) == 0) return true;
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    if (display[0] != ':') return true;  // a display elsewhere: the connection will tell
    std::string number(display + 1);
    number = number.substr(0, number.find('.'));
    const std::string socket_path = "/tmp/.X11-unix/X" + number;
    // The server's abstract socket first, as Xlib and xcb try it: a server
    // whose file socket was left behind by another answers there alone.
    for (bool abstract : {true, false}) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;  // an abstract name begins with a NUL
        if (socket_path.size() + offset >= sizeof address.sun_path) {
            close(fd);
            return false;
        }
        std::memcpy(address.sun_path + offset, socket_path.data(), socket_path.size());
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + socket_path.size() +
                                                  (abstract ? 0 : 1));
        bool reachable = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
        close(fd);
        if (reachable) return true;
    }
    return false;
}

constexpr const char* kBackendFunction = "pelmora_ui_qt_backend";

Backend* load_qt(std::string* why) {
    auto make = reinterpret_cast<Backend* (*)()>(qt_function(kBackendFunction, why));
    return make ? make() : nullptr;
}

std::string wanted_ui() {
    const char* wanted = std::getenv("PELMORA_UI");
    return wanted && *wanted ? wanted : "auto";
}

// A value the programs do not know counts as the default.
std::string chosen_ui() {
    std::string ui = wanted_ui();
    return ui == "text" || ui == "gui" ? ui : "auto";
}

Backend* choose() {
    static TextBackend text_backend;
    std::string ui = chosen_ui();
    if (ui != wanted_ui())
        messages::say(messages::Severity::Warning,
                      "PELMORA_UI is '" + wanted_ui() + "', which is none of gui, text and auto: taken as auto");
    if (ui == "text") return &text_backend;
    // Asked for windows where no display answers, Qt would end the process
    // at its first box; as text the run still says what it has to say.
    if (ui == "gui" && !display_reachable()) {
        messages::say(messages::Severity::Warning,
                      "PELMORA_UI is gui, but no display answers (DISPLAY, WAYLAND_DISPLAY): message boxes and "
                      "windows are shown as text");
        return &text_backend;
    }
    if (ui == "gui" || (ui == "auto" && display_reachable())) {
        std::string why;
        if (Backend* qt = load_qt(&why)) return qt;
        if (ui == "gui") messages::say(messages::Severity::Warning, "no windows on this display (" + why + "); shown as text");
    }
    return &text_backend;
}

}  // namespace

Backend& backend() {
    // Whatever DISPLAY says: a daemon's messages go to its log.
    static LogBackend log_backend;
    if (messages::to_host_log()) return log_backend;
    static Backend* chosen = choose();
    return *chosen;
}

bool windows_possible(std::string* why) {
    if (messages::to_host_log()) {
        *why = "the program runs as a daemon, with a log of its own";
        return false;
    }
    if (chosen_ui() == "text") {
        *why = "PELMORA_UI is text";
        return false;
    }
    if (!display_reachable()) {
        *why = "no display answers (DISPLAY, WAYLAND_DISPLAY)";
        return false;
    }
    return true;
}

bool shows_windows(std::string* why) { return windows_possible(why) && qt_function(kBackendFunction, why); }

void* qt_function(const char* name, std::string* why) {
    static std::mutex loading;
    static void* library = nullptr;
    static std::string failure;
    std::lock_guard<std::mutex> lock(loading);
    std::string plugin = paths::platform_dir() + "/libpelmora_ui_qt.so";
    if (!library && failure.empty()) {
        library = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) failure = dlerror();
    }
    if (!library) {
        *why = failure;
        return nullptr;
    }
    void* function = dlsym(library, name);
    if (!function) *why = plugin + ": not the Qt renderer (no " + name + ")";
    return function;
}

}  // namespace pelmora::ui
