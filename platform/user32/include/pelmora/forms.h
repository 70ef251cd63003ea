// Windows described as data: each control's kind, name, place and size in
// twips, caption, colours, font and state, and the handlers by control name.
// The same description is printed by the text ui, drawn by the Qt renderer
// and looked at by tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "win_types.h"

namespace pelmora::forms {

enum class Kind { Label, Button, OptionButton, Frame, TextBox, PictureBox, Line, FileList, DriveList, DirectoryList };

struct Colour {
    uint8_t r, g, b;
    bool operator==(const Colour&) const = default;
};
constexpr Colour kWindowColour{212, 208, 200};

struct Font {
    std::string name = "MS Sans Serif";
    double points = 8.25;
    bool italic = false;
    bool bold = false;
};

struct Control {
    Kind kind = Kind::Label;
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;  // twips, in the window's client area (a frame's, for what it holds)
    std::string caption;                      // UTF-8; for lists, their items joined by newlines
    Colour fore{0, 0, 0};
    std::optional<Colour> back;  // none: the window's colour
    Font font;
    bool enabled = true;
    bool selected = false;      // option buttons
    bool default_button = false;
    bool cancel_button = false;
    std::string container;      // the frame that holds it, if any
    std::string image;          // picture boxes: a PNG file
    int x2 = 0, y2 = 0;         // lines: the other end
    bool word_wrap = false;     // labels: a caption longer than the width goes on in lines below, from the top
};

enum class Border { FixedDialog, FixedSingle, Sizable };

struct Timer {
    std::string name;
    DWORD interval_ms = 0;  // on the PC's clock: a faster PC ticks sooner
    std::function<void()> on_tick;
};

struct PELMORA_API_CXX Form {
    std::string name;
    std::string caption;
    int width = 0, height = 0;
    Border border = Border::FixedDialog;
    bool in_taskbar = false;
    bool centred = false;
    bool escape_closes = false;  // Esc closes it, as it closes a dialog (Ctrl+W closes every window)
    std::vector<Control> controls;
    std::vector<Timer> timers;  // running from the moment the window is shown
    int left = -1, top = -1;    // twips on the screen; -1: where the system puts it
    // What a click on a control does (Enter and Esc go to the default and
    // cancel buttons).
    std::map<std::string, std::function<void()>> on_click;
    // Asks the form to close itself (set by whoever shows it).
    std::function<void()> close;
    // Changes a control's caption while the form is shown (set by whoever
    // shows it; the caption in controls stays what was shown first).
    std::function<void(const std::string& control_name, const std::string& caption)> set_caption;
    // Calls on_ready from the window's loop each time the pipe's read end can
    // be read without waiting (bytes came, or the pipe ended), until on_ready
    // answers false; the loop waits for it as it waits for its timers. False
    // when the handle cannot be waited for. Set by whoever shows the form;
    // where it is not set, read the pipe at a timer.
    std::function<bool(HANDLE pipe, std::function<bool()> on_ready)> watch;

    Control* find(const std::string& control_name);
};

// A handler that closes the form, as an OK or "Konec" button does.
PELMORA_API_CXX std::function<void()> closes(const std::shared_ptr<Form>& form);

// The controls in the order a person reads them: top to bottom, then left
// to right; what a frame holds comes after the frame.
PELMORA_API_CXX std::vector<const Control*> reading_order(const Form& form);
// The form as the text ui prints it.
PELMORA_API_CXX std::string text_view(const Form& form);

}  // namespace pelmora::forms
