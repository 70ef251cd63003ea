// pelmora_demo: the display tool driven as it is meant to be, once a minute.
#include <cstdio>
#include <cstring>
#include <string>

#include "demo_window.h"
#include "pelmora/pc.h"
#include "pelmora/ui.h"
#include "windows.h"

#ifndef PELMORA_VERSION
#error "the build gives the project's version"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: pelmora_demo\n"
    "A window that drives the display with pelmora from its own folder: pelmora /i at the start, then\n"
    "pelmora /cr with 9999, 9998, ... once a minute, until Konec. The display stays blank until the\n"
    "first minute has passed. A minute whose last run has not ended starts none, and says so.\n"
    "\n"
    "  --help, --version    this text, the version\n"
    "\n"
    "See pelmora_demo(1).\n";

// The demo takes no words: any other would start it, and with it a /i that
// switches the display's power off for ten seconds.
int answer(const char* word) {
    if (std::strcmp(word, "--help") == 0) std::fputs(kUsage, stdout);
    else if (std::strcmp(word, "--version") == 0) std::puts("pelmora_demo " PELMORA_VERSION);
    else {
        std::fprintf(stderr, "pelmora_demo: unknown word '%s'; it takes none but --help and --version\n", word);
        return 2;
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return answer(argv[1]);
    // A PC that cannot be used is said so, and why, before any window.
    if (!pelmora::pc::usable()) return 1;
    auto demo = std::make_shared<pelmora::demo::Demo>();
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string own(path, length);
    demo->folder = own.substr(0, own.rfind('\\'));
    pelmora::demo::check_load(*demo);
    // The demo is its window: without one it would only start /i, which
    // keeps the display dark for ten seconds, and end.
    std::string why;
    if (!pelmora::ui::shows_windows(&why)) {
        pelmora::pc::tell_in_english("no window can be shown (" + why +
                                     "); the demo is a window, so it started nothing. Start it on a desktop; in a "
                                     "terminal, pelmora /i and then pelmora /cr 9999 do what it does");
        return 1;
    }
    // Loaded as the window is shown, so that the window's loop reads what /i says from the start.
    auto form = pelmora::demo::make_demo_form(demo);
    pelmora::ui::backend().show_form(form);
    pelmora::demo::load(demo, *form);
    pelmora::ui::backend().run_windows();
    return 0;
}
