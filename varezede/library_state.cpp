#include "library_state.h"

#include <dlfcn.h>

namespace pelmora::varezede {

LONG Last_Error = 0;
HANDLE Device_Handle = nullptr;
LONG Open_Status = 0;
HMODULE Module_Handle = nullptr;
HANDLE Instance_Mutex = nullptr;

bool has_port_access() { return Device_Handle != nullptr && Device_Handle != INVALID_HANDLE_VALUE; }

namespace {

// Loading only remembers where the library lies: its module handle.
__attribute__((constructor)) void remember_module_handle() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&remember_module_handle), &info))
        Module_Handle = static_cast<HMODULE>(info.dli_fbase);
}

}  // namespace
}  // namespace pelmora::varezede
