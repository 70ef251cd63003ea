// varezede.dll, bound by file name at the first call, each function looked
// up when it is first called. A missing library or function ends the run,
// and so does a register access that the port itself could not carry out:
// as for a port that cannot be opened, and never blaming the board.
#pragma once

#include "port_client/varezede.h"
#include "windows.h"

namespace pelmora::tool {

LONG UnLock_();
LONG Lock_();
LONG OpenPort(LPCSTR name, LONG range);
LONG Cteni_Control();
LONG Zapis_Control(LONG value);
LONG Cteni_Status();
LONG Cteni_Data();
LONG Zapis_Data(LONG value);
LONG Cekat(DWORD milliseconds);
LONG Error();
LONG HandleCreateFile();

// Lock_, once, if UnLock_ was called and no Lock_ since; never itself a stop.
void give_back_port_access();

// These functions, for what every client of the library does alike.
port_client::VarezedeCalls library_calls();

// The bound library, or nullptr before its first call.
HMODULE port_library();

}  // namespace pelmora::tool
