// Stand-ins for the resolver's server library, for the port library's tests
// of a server that fails: its registration entries answer what
// FIXTURE_SERVER_RESULT says (S_OK unless set), or are left out altogether.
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
