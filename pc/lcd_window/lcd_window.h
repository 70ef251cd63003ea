// pelmora-pc lcd window, a plugin of its own beside pelmora-pc: only the
// window loads Qt, so every other command runs where Qt is missing.
#pragma once

#include <cstdint>

namespace pelmora::lcd_window {

constexpr const char* kPlugin = "libpelmora_lcd_window.so";

// The display and board of the PC in pc_dir, live until the window is
// closed; gives the exit status. A note that is not empty goes into the
// window's title.
using RunFunction = int (*)(const char* pc_dir, bool blue, const char* note);
constexpr const char* kRunFunction = "pelmora_lcd_window";

}  // namespace pelmora::lcd_window
