// varezede.dll as every client of the port uses it: loaded by its file name,
// its functions bound by name, port access taken and LPT1 opened.
#pragma once

#include "windows.h"

namespace pelmora::port_client {

// The library's functions that a client calls: bound from the library
// (bind_varezede), or calls of the same shape that bind each at its first
// call (the tool's).
struct VarezedeCalls {
    LONG(WINAPI* UnLock_)() = nullptr;
    LONG(WINAPI* Lock_)() = nullptr;
    LONG(WINAPI* Error)() = nullptr;
    LONG(WINAPI* HandleCreateFile)() = nullptr;
    LONG(WINAPI* OpenPort)(LPCSTR name, LONG range) = nullptr;
    LONG(WINAPI* Cteni_Control)() = nullptr;
    LONG(WINAPI* Zapis_Control)(LONG value) = nullptr;
    LONG(WINAPI* Cteni_Status)() = nullptr;
    LONG(WINAPI* Zapis_Data)(LONG value) = nullptr;
    LONG(WINAPI* Cteni_Data)() = nullptr;  // for reading the display back; the tool reads it its own way
};

// Loads varezede.dll from the program's folder, then the platform's, never
// from the current one; nullptr when it cannot be loaded (GetLastError says why).
HMODULE load_varezede();

// The function name of library; nullptr when the library has none.
template <typename Function>
Function varezede_function(HMODULE library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Every call of *calls bound from library; false with *missing naming the
// first function the library lacks.
bool bind_varezede(HMODULE library, VarezedeCalls* calls, const char** missing);

// Port access taken and LPT1 opened, each step only when the one before it
// went through: UnLock_, the giveio device it opened, OpenPort("LPT1", 0).
// UnLock_ is always called: Lock_ is owed whatever this gives.
struct Lpt1Opening {
    enum class Outcome { Opened, AccessNotTaken, DeviceNotOpened, PortNotOpened };
    Outcome outcome = Outcome::Opened;
    LONG library_code = 0;  // AccessNotTaken: the library's Error()
    DWORD system_code = 0;  // AccessNotTaken, DeviceNotOpened: the system's code of UnLock_'s failure
};
Lpt1Opening open_lpt1(const VarezedeCalls& calls);

}  // namespace pelmora::port_client
