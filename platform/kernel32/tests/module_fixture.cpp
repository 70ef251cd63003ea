// A library for the module loader's tests: it counts its attach and detach
// calls and exports one entry point.
#include "windows.h"

extern "C" {

__attribute__((visibility("default"))) int fixture_attach_count = 0;
__attribute__((visibility("default"))) int fixture_detach_count = 0;
__attribute__((visibility("default"))) HINSTANCE fixture_instance = nullptr;

__attribute__((visibility("default"))) BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == 1) {
        ++fixture_attach_count;
        fixture_instance = instance;
    } else if (reason == 0) {
        ++fixture_detach_count;
    }
    return TRUE;
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() { return 0x1234; }
}
