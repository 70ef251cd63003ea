// The library's process-wide state: plain variables, one copy a process,
// set when the library is loaded.
#pragma once

#include <string>
#include <utility>

#include "windows.h"

namespace pelmora::varezede {

extern LONG Last_Error;
extern HANDLE Device_Handle;
extern LONG Open_Status;
extern HMODULE Module_Handle;
extern HANDLE Instance_Mutex;

constexpr const char* kTovelanKey = "Control Panel\\Velnorik\\Tovelan";
constexpr const char* kPlayListKey = "Control Panel\\Velnorik\\Play_List";

bool has_port_access();

// OpenPort's memory of the last opening dropped: the next one opens afresh.
void forget_last_opening();

// Runs an export's body; whatever escapes it becomes the failure result, so
// nothing is thrown across an export.
template <typename Body>
auto guard_export(decltype(std::declval<Body>()()) on_failure, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return on_failure;
    }
}

// The message chyba shows, assembled in a buffer of size bytes: the system
// text cut where needed so that the code always fits.
void chyba_message(const char* system_text, DWORD code, char* buffer, size_t size);

}  // namespace pelmora::varezede
