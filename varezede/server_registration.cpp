// Calling a COM server library's registration entries.
#include "exports.h"
#include "library_state.h"

namespace {

using ServerEntry = HRESULT(WINAPI*)(void);

// Gives 0, or -1 with the failed step in Last_Error: 1 for loading, 2 for finding the entry, 3 for
// the entry's own answer.
LONG call_server_entry(LPCSTR file_name, const char* entry_name) {
    using pelmora::varezede::Last_Error;
    // Given a full path, this flag has the server's own dependencies looked for in its folder
    // first.
    HMODULE library = LoadLibraryExA(file_name, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    Last_Error = 0;
    if (!library) {
        chyba("LoadLibraryEx");
        Last_Error = 1;
        return -1;
    }
    auto entry = reinterpret_cast<ServerEntry>(reinterpret_cast<void*>(GetProcAddress(library, entry_name)));
    if (!entry) {
        Last_Error = 2;
        FreeLibrary(library);
        return -1;
    }
    // FAILED looks at the sign alone: S_FALSE passes as success, while 0x80004005 ends here with
    // 3.
    if (FAILED(entry())) {
        Last_Error = 3;
        FreeLibrary(library);
        return -1;
    }
    return 0;  // the library stays loaded
}

}  // namespace

LONG WINAPI Dll_Register_Server(LPCSTR file_name) {
    return pelmora::varezede::guard_export(-1, [&] { return call_server_entry(file_name, "DllRegisterServer"); });
}

LONG WINAPI Dll_UnRegister_Server(LPCSTR file_name) {
    return pelmora::varezede::guard_export(-1, [&] { return call_server_entry(file_name, "DllUnregisterServer"); });
}
