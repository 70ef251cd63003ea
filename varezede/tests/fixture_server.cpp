// A stand-in COM server library for the port library's tests: its
// registration entries answer what FIXTURE_SERVER_RESULT says (S_OK unless
// set), and are left out altogether when built without them.
#include <cstdlib>

#include "windows.h"

#ifndef FIXTURE_WITHOUT_ENTRIES
namespace {
HRESULT answer() {
    const char* wanted = std::getenv("FIXTURE_SERVER_RESULT");
    return wanted ? static_cast<HRESULT>(std::strtoul(wanted, nullptr, 0)) : 0;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() { return answer(); }
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return answer(); }
#else
extern "C" {
__attribute__((visibility("default"))) int FixtureWithoutEntries = 1;
}
#endif
