// The demo: one window that starts the display tool, with "/i" once and
// then with "/cr" and a falling number every minute.
#pragma once

#include <memory>
#include <string>

#include "pelmora/forms.h"
#include "windows.h"

namespace pelmora::demo {

constexpr size_t kCommandChars = 100;
constexpr size_t kCounterChars = 5;

// "9999" as the demo writes a number: a blank for the sign, the digits,
// blanks to 5 characters.
std::string counter_text(int counter);
// The command lines as composed, and as started: filled or cut to 100
// characters.
std::string load_line(const std::string& folder);
std::string tick_line(const std::string& folder, int counter);
std::string load_command(const std::string& folder);
std::string tick_command(const std::string& folder, int counter);
// Whether the 100 characters would cut more than blanks off the line.
bool cut_command(const std::string& line);
int next_counter(int counter);

// Starts the tool with the command line; false when it could not be started.
bool start(const std::string& folder, const std::string& command, PROCESS_INFORMATION* started);

struct Demo {
    int Counter = 9999;
    std::string folder;  // the demo's own, as the system names it
    PROCESS_INFORMATION last_run{};  // the run started last, kept to know whether it still goes
    // What the window shows: the minute that comes next, counted from 1,
    // and the tick count at which it comes.
    int minute = 1;
    DWORD next_run_tick = 0;
};

// "Minuta 1: /cr 9999": the coming minute and the number it sends.
std::string minute_text(const Demo& demo);
// "Další běh za 0:59 (next run in 0:59)": the time to the next run, in whole
// seconds up.
std::string countdown_text(DWORD remaining_ms);

std::shared_ptr<pelmora::forms::Form> make_demo_form(std::shared_ptr<Demo> demo);

}  // namespace pelmora::demo
