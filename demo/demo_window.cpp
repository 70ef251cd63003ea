#include "demo_window.h"

#include <cstdio>
#include <cstdlib>

#include "pelmora/pc.h"
#include "pelmora/text.h"
#include "pelmora/windows_paths.h"
#include "windows.h"

namespace pelmora::demo {
namespace {

constexpr const char* kTool = "\\pelmora.exe";

std::string fixed(std::string text, size_t length) {
    text.resize(length, ' ');
    return text;
}

// The box in Czech, its line in English first (pc::tell_in_english).
void error_and_end(const std::string& text, const std::string& english) {
    pelmora::pc::tell_in_english(english);
    MessageBoxA(nullptr, text.c_str(), "Demo", MB_OK | MB_ICONERROR);
    std::exit(1);
}

void cannot_start(const std::string& folder) {
    DWORD code = GetLastError();
    char text[160];
    std::snprintf(text, sizeof text, "Nelze spustit %s (chyba %lu).", (folder + kTool).c_str(),
                  static_cast<unsigned long>(code));
    // The host's own name of the file, which carries no ".exe".
    std::string host = pelmora::text::ansi_to_utf8(pelmora::paths::to_host(folder + kTool));
    host.erase(host.size() - 4);
    error_and_end(text, "the tool " + host + " cannot be started (error " + std::to_string(code) +
                            "): it belongs in the demo's own folder; the demo ends");
}

// A command line that its 100 characters would cut ends the demo: a cut
// line runs another switch or another number. So does a tool that is not
// there.
void check_or_end(const Demo& demo, const std::string& line) {
    if (cut_command(line)) {
        error_and_end(pelmora::text::utf8_to_ansi("Příkazový řádek je delší než " + std::to_string(kCommandChars) +
                                                  " znaků, jeho konec by se ztratil:\r") +
                          line,
                      "the command line would be longer than " + std::to_string(kCommandChars) +
                          " characters, and its end would be lost: " + pelmora::text::ansi_to_utf8(line) +
                          "; put the programs in a folder with a shorter path; the demo ends");
    }
    if (GetFileAttributesA((demo.folder + kTool).c_str()) == INVALID_FILE_ATTRIBUTES) cannot_start(demo.folder);
}

void show_last_run(const Demo& demo, pelmora::forms::Form& shown) {
    if (shown.set_caption) shown.set_caption("Zpravy", last_run_text(demo));
}

// Where no loop waits for the last run's pipe, the timers read it.
void read_unwatched(Demo& demo, pelmora::forms::Form& shown) {
    if (!demo.output || demo.output_watched || demo.output->ended()) return;
    demo.output->read_available();
    show_last_run(demo, shown);
}

// A run that has not ended by the next tick (a slow board, a box left open)
// is let be: the tick starts none beside it, and says so.
bool last_run_goes_on(Demo& demo) {
    DWORD code = 0;
    if (!demo.last_run.hProcess || !GetExitCodeProcess(demo.last_run.hProcess, &code) || code != STILL_ACTIVE)
        return false;
    std::fprintf(stderr, "pelmora_demo: the last run of pelmora (process %lu) has not ended; this minute starts no new one\n",
                 static_cast<unsigned long>(demo.last_run.dwProcessId));
    return true;
}

}  // namespace

std::string counter_text(int counter) { return fixed(" " + std::to_string(counter), kCounterChars); }

std::string load_line(const std::string& folder) { return folder + kTool + " /i"; }

std::string tick_line(const std::string& folder, int counter) { return folder + kTool + " /cr" + counter_text(counter); }

std::string load_command(const std::string& folder) { return fixed(load_line(folder), kCommandChars); }

std::string tick_command(const std::string& folder, int counter) {
    return fixed(tick_line(folder, counter), kCommandChars);
}

bool cut_command(const std::string& line) {
    // Blanks at the end are only the counter's filling: losing them loses nothing.
    size_t end = line.find_last_not_of(' ');
    return end != std::string::npos && end >= kCommandChars;
}

int next_counter(int counter) { return counter - 1 == 0 ? 9999 : counter - 1; }

bool start(const std::string& folder, const std::string& command, HANDLE error_pipe, PROCESS_INFORMATION* started) {
    // The tool by its full path; the words after it in the command line are
    // its arguments. A path cut off by the 100 characters cannot be started.
    std::string program = folder + kTool;
    if (command.compare(0, program.size(), program) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::string line = command;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = 1;  // shown normally
    if (error_pipe) {
        // Its input and output are the demo's own; only its standard error is read.
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = error_pipe;
    }
    // Not waited for: what it says is read as it comes.
    return CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, error_pipe ? TRUE : FALSE, 0, nullptr,
                          nullptr, &startup, started);
}

std::string last_run_text(const Demo& demo) {
    if (demo.last_switch.empty()) return "Last run: none yet";
    std::string text = "Last run, pelmora " + demo.last_switch + ": ";
    if (!demo.output) return text + "its messages went to standard error";
    if (!demo.output->last_english_line().empty()) return text + demo.output->last_english_line();
    return text + (demo.output->ended() ? "ended, no message" : "running");
}

void start_run(const std::shared_ptr<Demo>& demo, pelmora::forms::Form& shown, const std::string& line,
               const std::string& switch_words) {
    check_or_end(*demo, line);
    // What the run before left in a pipe that no loop waits for is read
    // now: it has ended, so all it said is there.
    if (demo->output && !demo->output_watched) demo->output->read_available(UINT32_MAX);
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    // Without a pipe the run still starts, saying what it says on the demo's standard error.
    if (!CreatePipe(&read_end, &write_end, &inherited, 0)) read_end = write_end = nullptr;
    PROCESS_INFORMATION started{};
    bool ok = start(demo->folder, fixed(line, kCommandChars), write_end, &started);
    DWORD code = GetLastError();
    if (write_end) CloseHandle(write_end);  // the run's own now: the pipe ends when the run does
    if (!ok) {
        if (read_end) CloseHandle(read_end);
        SetLastError(code);
        cannot_start(demo->folder);
    }
    if (demo->last_run.hProcess) CloseHandle(demo->last_run.hProcess);
    demo->last_run = started;
    demo->last_switch = switch_words;
    demo->output = read_end ? std::make_shared<RunOutput>(read_end) : nullptr;
    demo->output_watched = false;
    show_last_run(*demo, shown);
    if (!demo->output || !shown.watch) return;
    // Read as it comes, in the loop's own wait; a run that says a lot never waits on a full pipe.
    std::shared_ptr<RunOutput> output = demo->output;
    pelmora::forms::Form* window = &shown;  // the watch lives in its window, never longer
    demo->output_watched = shown.watch(read_end, [demo, output, window] {
        bool more = output->read_available();
        if (demo->output == output) show_last_run(*demo, *window);
        return more;
    });
}

void load(const std::shared_ptr<Demo>& demo, pelmora::forms::Form& shown) {
    start_run(demo, shown, load_line(demo->folder), "/i");
}

void check_load(const Demo& demo) { check_or_end(demo, load_line(demo.folder)); }

std::string minute_text(const Demo& demo) {
    return "Minuta " + std::to_string(demo.minute) + ": /cr " + std::to_string(demo.Counter);
}

std::string countdown_text(DWORD remaining_ms) {
    DWORD seconds = (remaining_ms + 999) / 1000;
    char time[16];
    std::snprintf(time, sizeof time, "%lu:%02lu", static_cast<unsigned long>(seconds / 60),
                  static_cast<unsigned long>(seconds % 60));
    return std::string("Další běh za ") + time + " (next run in " + time + ")";
}

std::shared_ptr<pelmora::forms::Form> make_demo_form(std::shared_ptr<Demo> demo) {
    auto f = std::make_shared<pelmora::forms::Form>();
    f->name = "Demo";
    f->caption = "Demo";
    f->left = 45;
    f->top = 330;
    // Wider and taller than the button alone, so that the title fits and the
    // window tells which minute comes, when, and what the last run said, with
    // room for its longest line in English.
    f->width = 6600;
    f->height = 2760;
    f->border = pelmora::forms::Border::FixedSingle;
    f->in_taskbar = true;
    auto label = [](const char* name, int y, int height, std::string caption) {
        pelmora::forms::Control c;
        c.name = name;
        c.x = 120;
        c.y = y;
        c.width = 6360;
        c.height = height;
        c.caption = std::move(caption);
        return c;
    };
    demo->next_run_tick = GetTickCount() + 60000;
    f->controls.push_back(label("Minuta", 120, 255, minute_text(*demo)));
    f->controls.push_back(label("Zbyva", 420, 255, countdown_text(60000)));
    pelmora::forms::Control said = label("Zpravy", 720, 1380, last_run_text(*demo));
    said.word_wrap = true;
    f->controls.push_back(said);
    pelmora::forms::Control button;
    button.kind = pelmora::forms::Kind::Button;
    button.name = "Command1";
    button.caption = "Konec";
    button.x = 120;
    button.y = 2160;
    button.width = 972;
    button.height = 492;
    f->controls.push_back(button);
    // "Konec" ends the program at once: the window goes, and with it the loop.
    f->on_click["Command1"] = pelmora::forms::closes(f);
    pelmora::forms::Form* shown = f.get();  // the timers live in its window, never longer
    auto show = [shown](const char* control, const std::string& caption) {
        if (shown->set_caption) shown->set_caption(control, caption);
    };
    // The count falls every minute, also in one that starts no run.
    f->timers.push_back(pelmora::forms::Timer{"Timer1", 60000, [demo, show, shown] {
                                                 if (!last_run_goes_on(*demo))
                                                     start_run(demo, *shown, tick_line(demo->folder, demo->Counter),
                                                               "/cr " + std::to_string(demo->Counter));
                                                 demo->Counter = next_counter(demo->Counter);
                                                 ++demo->minute;
                                                 demo->next_run_tick += 60000;
                                                 show("Minuta", minute_text(*demo));
                                             }});
    f->timers.push_back(pelmora::forms::Timer{"Odpocet", 1000, [demo, show, shown] {
                                                 DWORD left = demo->next_run_tick - GetTickCount();
                                                 show("Zbyva", countdown_text(left > 60000 ? 0 : left));
                                                 read_unwatched(*demo, *shown);
                                             }});
    return f;
}

}  // namespace pelmora::demo
