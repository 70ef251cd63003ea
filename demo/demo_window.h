// The demo: one window that starts the display tool, with "/i" once and
// then with "/cr" and a falling number every minute.
#pragma once

#include <memory>
#include <string>

#include "pelmora/forms.h"
#include "run_output.h"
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

// Starts the tool with the command line, its standard error the pipe's
// write end when one is given; false when it could not be started.
bool start(const std::string& folder, const std::string& command, HANDLE error_pipe, PROCESS_INFORMATION* started);

struct Demo {
    int Counter = 9999;
    std::string folder;  // the demo's own, as the system names it
    PROCESS_INFORMATION last_run{};  // the run started last, kept to know whether it still goes
    // What the window shows: the minute that comes next, counted from 1,
    // and the tick count at which it comes.
    int minute = 1;
    DWORD next_run_tick = 0;
    // The last run: its switch ("/i", "/cr 9999"), what it says on standard
    // error (none when that could not be followed), and whether the window's
    // loop waits for it; where not, the timers read it.
    std::string last_switch;
    std::shared_ptr<RunOutput> output;
    bool output_watched = false;
};

// "Last run, pelmora /i: LINE": the last run and the last line in English it
// said, or whether it still runs.
std::string last_run_text(const Demo& demo);
// Starts a run of the tool with its command line and switch, follows what it
// says, and shows it in the window; a line that cannot start ends the demo.
void start_run(const std::shared_ptr<Demo>& demo, pelmora::forms::Form& shown, const std::string& line,
               const std::string& switch_words);
// The load: the command line "/i", once the window is shown.
void load(const std::shared_ptr<Demo>& demo, pelmora::forms::Form& shown);
// The load's command line checked before the window: one that the 100
// characters would cut, or a tool that is not there, ends the demo.
void check_load(const Demo& demo);

// "Minuta 1: /cr 9999": the coming minute and the number it sends.
std::string minute_text(const Demo& demo);
// "Další běh za 0:59 (next run in 0:59)": the time to the next run, in whole
// seconds up.
std::string countdown_text(DWORD remaining_ms);

std::shared_ptr<pelmora::forms::Form> make_demo_form(std::shared_ptr<Demo> demo);

}  // namespace pelmora::demo
