// The COM runtime of a thread: its apartment, and in-process servers found
// through HKCR\CLSID.
#include <string>

#include "com_text.h"
#include "kernel32.h"
#include "advapi32.h"
#include "ole32.h"

namespace {

thread_local int initialised = 0;
thread_local DWORD apartment = 0;

using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);

// The default value of a key under HKCR, or "" when there is none.
std::string classes_default(const std::string& path) {
    HKEY key;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, path.c_str(), &key) != ERROR_SUCCESS) return {};
    char value[1024];
    DWORD type = 0, size = sizeof value - 1;
    std::string result;
    if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        value[size] = '\0';
        result = value;
    }
    RegCloseKey(key);
    return result;
}

}  // namespace

HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD co_init) {
    if (reserved) return E_INVALIDARG;
    DWORD wanted = co_init & COINIT_APARTMENTTHREADED;
    if (initialised > 0 && wanted != apartment) return RPC_E_CHANGED_MODE;
    apartment = wanted;
    return initialised++ == 0 ? S_OK : S_FALSE;
}

HRESULT WINAPI CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void WINAPI CoUninitialize(void) {
    if (initialised > 0) --initialised;
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (initialised == 0) return CO_E_NOTINITIALIZED;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    std::string server = classes_default("CLSID\\" + pelmora::com::guid_text(clsid) + "\\InprocServer32");
    if (server.empty()) return REGDB_E_CLASSNOTREG;
    HMODULE module = LoadLibraryExA(server.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return pelmora::com::from_win32(static_cast<LONG>(GetLastError()));
    auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!get) return CO_E_ERRORINDLL;
    IClassFactory* factory = nullptr;
    HRESULT hr = get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, riid, object);
    factory->Release();
    // The server stays loaded for its objects, as the runtime keeps it.
    return hr;
}
