// What a client of the port says in English when LPT1 did not open, with
// what to do: the same words from the tool and from LCDd's driver.
#pragma once

#include <string>

#include "port_client/varezede.h"
#include "windows.h"

namespace pelmora::port_client {

// Where a library of the programs is looked for: the program's folder,
// then the platform's, each named once.
std::string search_folders();

// varezede.dll did not load; code as LoadLibrary left it.
std::string library_not_loaded(DWORD code, const std::string& folders);

// UnLock_ failed with the library's code; system_code and its text
// (UTF-8) the system's cause; limited: the PC's user is a limited one, who may not
// register nor install; folders: where Tovelan.dll is looked for.
std::string access_not_taken(LONG code, DWORD system_code, const std::string& system_text, bool limited,
                             const std::string& folders);

// Why the driver Giveio.sys in folder gave no device: its file is missing,
// or the PC would not load it; empty when neither, and the system's text
// must do.
std::string driver_trouble(const std::string& folder);

// The giveio device did not open, for the system's reason (UTF-8);
// driver_trouble as above.
std::string device_not_opened(const std::string& system_text, const std::string& driver_trouble);

// The line for an opening of LPT1 through library that went wrong before
// OpenPort: access not taken, or no device.
std::string opening_failed(const Lpt1Opening& opening, HMODULE library);

}  // namespace pelmora::port_client
