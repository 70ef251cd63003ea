#include "run_tool.h"

#include <cstdio>
#include <string>
#include <vector>

#include "board/wiring.h"
#include "command_line.h"
#include "display.h"
#include "exit_status.h"
#include "fixed_text.h"
#include "lines.h"
#include "messages.h"
#include "pelmora/pc.h"
#include "pelmora/ports.h"
#include "pelmora/ui.h"
#include "port_client/display_claim.h"
#include "port_client/opening_text.h"
#include "port_client/varezede.h"
#include "port_library.h"
#include "stop_run.h"
#include "windows.h"
#include "windows_forms.h"

namespace pelmora::tool {
namespace {

// While this process lives, another start of the tool finds it here.
constexpr const char* kInstanceMutex = "Pelmora.Run_Tool";

enum class Word2 { None, Credit, Display, Parameter };

// Whether the switch writes to the display, which must be on and
// initialised to take it.
enum class Writes { No, Yes };

struct Switch {
    std::vector<const char*> words;
    void (*operation)();
    Word2 word2;
    Writes writes = Writes::No;
};

void power_off() { Power_vypnout(); }
void power_on() { Power_zapnout(); }

const std::vector<Switch>& switch_table() {
    static const std::vector<Switch> table = {
        {{"/init", "/i"}, Initialize_Display, Word2::None},
        {{"/cr"}, Write_Credit_Line, Word2::Credit, Writes::Yes},
        {{"/Power_0"}, power_off, Word2::None},
        {{"/Power_1"}, power_on, Word2::None},
        {{"/mezera", "/m"}, Write_Space, Word2::None, Writes::Yes},
        {{"/about", "/a"}, Show_About, Word2::None},
        {{"/setup"}, Show_Setup, Word2::None},
        {{"/?", "/help", "/h", "h", "help", "?", "/pomoc", "pomoc"}, Show_Help, Word2::None},
        {{"/s"}, Write_Text, Word2::Display, Writes::Yes},
        {{"/cls", "/c"}, Clear_Display, Word2::None, Writes::Yes},
        {{"/wc"}, Write_Command, Word2::Parameter, Writes::Yes},
        {{"/ch"}, Cursor_Home, Word2::None, Writes::Yes},
        {{"/em"}, Set_Entry_Mode, Word2::Parameter, Writes::Yes},
        {{"/dm"}, Set_Display_Mode, Word2::Parameter, Writes::Yes},
        {{"/sgram"}, Set_Cgram_Address, Word2::Parameter, Writes::Yes},
        {{"/sdram"}, Set_Ddram_Address, Word2::Parameter, Writes::Yes},
        {{"/gacc"}, Get_Address_Counter, Word2::None},
    };
    return table;
}

const Switch* find_switch(const std::string& word) {
    for (const Switch& s : switch_table())
        for (const char* w : s.words)
            if (word == w) return &s;
    return nullptr;
}

// The simulated display tells what a real board cannot: that the run's
// writes went to a display that could not take them. The run goes on as
// it always has.
void note_display_not_ready(ports::SimulatedDisplay display) {
    const char* why = nullptr;
    if (display == ports::SimulatedDisplay::Unpowered) why = "has no power, so this run's writes were lost";
    if (display == ports::SimulatedDisplay::NotInitialised)
        why = "has not been initialised since its power came on, so it took this run's writes for something else";
    if (!why) return;
    std::fprintf(stderr,
                 "pelmora: note: the simulated display %s; pelmora /i comes first (it switches the power on and "
                 "initialises the display)\n",
                 why);
}

int dispatch(const std::vector<std::string>& words) {
    if (words.empty()) {
        show_warning(msg::no_command(), english::no_command());
        Show_Help();
        Show_About();
        return kExitRefused;
    }
    const Switch* s = find_switch(words[0]);
    if (!s) {
        show_warning(msg::unknown_switch(words[0]), english::unknown_switch(words[0]));
        return kExitRefused;
    }
    if (s->word2 != Word2::None) {
        if (words.size() == 1) {
            show_warning(msg::missing_second_word(), english::missing_second_word(words[0]));
            return kExitRefused;
        }
        if (s->word2 == Word2::Credit) Credit_Text = fixed_text(words[1], 4);
        if (s->word2 == Word2::Display) Display_Text = fixed_text(words[1], 40);
        if (s->word2 == Word2::Parameter) Parameter_Text = fixed_text(words[1], 4);
    }
    // Looked at before the switch, told after it: a switch that stops
    // (a number out of range) has its own message.
    ports::SimulatedDisplay display = s->writes == Writes::Yes ? ports::simulated_display()
                                                               : ports::SimulatedDisplay::NotSimulated;
    s->operation();
    note_display_not_ready(display);
    return kExitDone;
}

// Port access, the port opened and its direction bit set; a run that does not
// get that far says why and performs no switch.
int take_the_port() {
    using Outcome = port_client::Lpt1Opening::Outcome;
    port_client::Lpt1Opening opening = port_client::open_lpt1(library_calls());
    switch (opening.outcome) {
        case Outcome::Opened: break;
        case Outcome::AccessNotTaken:
            show_warning(msg::unlock_failed(opening.library_code, system_error_text(opening.system_code)),
                         port_client::opening_failed(opening, port_library()));
            return kExitNoPort;
        case Outcome::DeviceNotOpened:
            show_warning(msg::device_not_opened(system_error_text(opening.system_code)),
                         port_client::opening_failed(opening, port_library()));
            return kExitNoPort;
        case Outcome::PortNotOpened:
            // OpenPort's code is still the library's last.
            show_warning(msg::port_unavailable(), english::port_unavailable(Error()));
            return kExitNoPort;
    }
    // Bit 5: the data lines as inputs, on every run that got this far.
    LONG control = Cteni_Control();
    if (Error() == 0) Zapis_Control((control | board::kControlDirection) & 0xFF);
    if (Error() != 0) {
        show_warning(msg::port_unavailable(), "");  // the port's own report has said why
        return kExitNoPort;
    }
    return kExitDone;
}

// The instance is the run that owns the mutex: one that finds it owned
// refuses, and so does not count while its box stays open. A mutex whose
// owner has ended, abandoned or not, is free to take.
bool become_the_instance() {
    HANDLE instance = CreateMutexA(nullptr, TRUE, kInstanceMutex);
    if (!instance) return true;  // nothing to tell another run by; this one goes on
    if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
    DWORD taken = WaitForSingleObject(instance, 0);
    if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) return true;
    CloseHandle(instance);
    return false;
}

// The display, for this run alone: a run never mixes its line changes into
// another holder's (LCDd's driver), and changes nothing while one holds it.
void claim_the_display() {
    port_client::Claim claim = port_client::claim_the_display();
    switch (claim.outcome) {
        case pc::DisplayClaim::Claimed: return;
        case pc::DisplayClaim::Held:
            stop_run(kExitNoPort, msg::display_held(claim.holder.program, claim.holder.pid),
                     claim.refusal + "; stop it, then run again");
        case pc::DisplayClaim::Failed: stop_run(kExitNoPort, msg::port_unavailable(), claim.told ? "" : claim.refusal);
    }
}

}  // namespace

int Run_Tool() {
    if (!become_the_instance()) {
        show_warning(msg::already_running(), english::already_running());
        return kExitAlreadyRunning;
    }
    claim_the_display();
    int status = take_the_port();
    if (status == kExitDone) status = dispatch(Split_Command_Line(arguments_text(GetCommandLineA())));
    Lock_();
    // Its windows keep the process, and so the instance, alive.
    pelmora::ui::backend().run_windows();
    return status;
}

}  // namespace pelmora::tool
