// How message boxes (and later windows) reach the user: printed as text, or
// shown by a renderer that a plugin brings. Callers only see user32.
#pragma once

#include <memory>
#include <string>

#include "pelmora/forms.h"
#include "win_types.h"

namespace pelmora::ui {

enum class Icon { None, Error, Question, Warning, Information };

class Backend {
public:
    virtual ~Backend() = default;
    // A modal box; texts in UTF-8, lines parted by carriage returns. Gives the
    // button chosen (IDOK, ...).
    virtual int message_box(const std::string& caption, const std::string& text, Icon icon,
                            unsigned buttons) = 0;
    // Shows a window modeless; it stays the backend's until it is closed.
    virtual void show_form(std::shared_ptr<forms::Form> form) = 0;
    // Serves the open windows until the last one is closed.
    virtual void run_windows() = 0;
    virtual bool windows_open() const = 0;
};

// The backend PELMORA_UI chooses: "text", "gui", or "auto" (the default).
PELMORA_API_CXX Backend& backend();
// Whether a window can reach the user: PELMORA_UI is not "text" and a
// display answers; false with *why set when not.
PELMORA_API_CXX bool windows_possible(std::string* why);
// Whether the backend shows windows: they can reach the user and the Qt
// renderer loads; false with *why set when windows would be printed.
PELMORA_API_CXX bool shows_windows(std::string* why);
// A function of the Qt renderer plugin, loaded on first use; nullptr with
// *why set when the plugin or the function cannot be had.
PELMORA_API_CXX void* qt_function(const char* name, std::string* why);

// The text backend prints a box to standard error in the form the tests read.
PELMORA_API_CXX std::string format_message_box(const std::string& caption, const std::string& text,
                                               Icon icon);

}  // namespace pelmora::ui
