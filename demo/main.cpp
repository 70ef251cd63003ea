// pelmora_demo: the display tool driven as it is meant to be, once a minute.
#include <string>

#include "demo_window.h"
#include "pelmora/pc.h"
#include "pelmora/ui.h"
#include "windows.h"

namespace pelmora::demo {
void load(Demo& demo);
}

int main() {
    // A PC that cannot be used is said so, and why, before any window.
    if (!pelmora::pc::usable()) return 1;
    auto demo = std::make_shared<pelmora::demo::Demo>();
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string own(path, length);
    demo->folder = own.substr(0, own.rfind('\\'));
    pelmora::demo::load(*demo);
    pelmora::ui::backend().show_form(pelmora::demo::make_demo_form(demo));
    pelmora::ui::backend().run_windows();
    return 0;
}
