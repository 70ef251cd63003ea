// The in-process server's four entry points and Class1's class factory.
#include <dlfcn.h>

#include <string>

#include "class1.h"

namespace pelmora::tovelan {
namespace {

constexpr const char* kProgId = "Tovelan.Class1";

// Makes Class1 objects for COM. It is one static object with constant reference counts, so holding
// it does not keep the library loaded; a caller that needs that uses LockServer.
class Factory final : public IClassFactory {
public:
    HRESULT WINAPI QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The one factory lives as long as the library.
    ULONG WINAPI AddRef() override { return 2; }
    ULONG WINAPI Release() override { return 1; }
    HRESULT WINAPI CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // Class1 has no way to delegate its IUnknown to an outer object.
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* instance = new (std::nothrow) Class1;
        if (!instance) return E_OUTOFMEMORY;
        // A new Class1 starts with one reference and a successful QueryInterface adds the
        // caller's. The Release below drops the first: one is left on success, and on failure the
        // object is deleted.
        HRESULT hr = instance->QueryInterface(riid, object);
        instance->Release();
        return hr;
    }
    HRESULT WINAPI LockServer(BOOL lock) override {
        server_locks += lock ? 1 : -1;
        return S_OK;
    }
};

Factory factory;

std::string guid_text(REFGUID guid) {
    // The braced text of a GUID is 38 characters and a NUL, so 40 is enough. It is plain ASCII,
    // which lets the loop below narrow it unit by unit.
    OLECHAR wide[40];
    StringFromGUID2(guid, wide, 40);
    std::string text;
    for (OLECHAR* p = wide; *p; ++p) text += static_cast<char>(*p);
    return text;
}

// With no name the key's default value is written. An existing key is opened rather than refused,
// so registering again overwrites the values.
LONG set_default(const std::string& path, const std::string& value, const char* name = nullptr) {
    HKEY key;
    LONG status = RegCreateKeyA(HKEY_CLASSES_ROOT, path.c_str(), &key);
    if (status != ERROR_SUCCESS) return status;
    // The size counts the closing NUL, which belongs to REG_SZ data.
    status = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return status;
}

// A key that is not there counts as deleted; any other failure is given.
LONG delete_tree(const std::string& path) {
    HKEY key;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, path.c_str(), &key) != ERROR_SUCCESS) return ERROR_SUCCESS;
    char name[256];
    LONG status = ERROR_SUCCESS;
    // Index 0 each time, because deleting a subkey moves the rest up. The loop has to end when a
    // deletion fails, or it would meet the same subkey again without end.
    while (status == ERROR_SUCCESS) {
        // The call replaces the size with the name's length, so it is set anew for each subkey.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        status = delete_tree(path + "\\" + name);
    }
    RegCloseKey(key);
    // RegDeleteKeyA refuses a key that still has subkeys, so they go first.
    if (status == ERROR_SUCCESS) status = RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str());
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Empty when the path cannot be had or does not fit the buffer; DllRegisterServer then gives up
// before it writes.
std::string own_path() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(own_module(), path, sizeof path);
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

}  // namespace

HMODULE own_module() {
    Dl_info info{};
    // The address of a function in this library leads to the library's own load address, which
    // serves as its module handle.
    dladdr(reinterpret_cast<const void*>(&own_module), &info);
    return static_cast<HMODULE>(info.dli_fbase);
}

}  // namespace pelmora::tovelan

using namespace pelmora::tovelan;

extern "C" {

__attribute__((visibility("default"))) HRESULT WINAPI DllCanUnloadNow(void) {
    // Factory references are not counted here, just live Class1 objects and LockServer calls.
    return objects_alive == 0 && server_locks == 0 ? S_OK : S_FALSE;
}

__attribute__((visibility("default"))) HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_Class1) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, object);
}

__attribute__((visibility("default"))) HRESULT WINAPI DllRegisterServer(void) {
    try {
        std::string path = own_path();
        if (path.empty()) return SELFREG_E_CLASS;
        WCHAR wide[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
        ITypeLib* lib = nullptr;
        if (FAILED(LoadTypeLib(wide, &lib))) return SELFREG_E_TYPELIB;
        HRESULT hr = RegisterTypeLib(lib, wide, nullptr);
        lib->Release();
        if (FAILED(hr)) return SELFREG_E_TYPELIB;

        // A registration that fails half way is left for the last client's
        // Lock_, whose unregistering removes it with the rest.
        std::string clsid = "CLSID\\" + guid_text(CLSID_Class1);
        LONG status = set_default(clsid, kProgId);
        if (status == ERROR_SUCCESS) status = set_default(clsid + "\\InprocServer32", path);
        if (status == ERROR_SUCCESS) status = set_default(clsid + "\\InprocServer32", "Apartment", "ThreadingModel");
        if (status == ERROR_SUCCESS) status = set_default(clsid + "\\ProgID", kProgId);
        if (status == ERROR_SUCCESS) status = set_default(clsid + "\\VERSION", "1.0");
        if (status == ERROR_SUCCESS) status = set_default(clsid + "\\TypeLib", guid_text(LIBID_Tovelan));
        if (status == ERROR_SUCCESS) status = set_default(clsid + "\\Programmable", "");
        if (status == ERROR_SUCCESS) status = set_default(kProgId, kProgId);
        if (status == ERROR_SUCCESS) status = set_default(std::string(kProgId) + "\\Clsid", guid_text(CLSID_Class1));
        return status == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

__attribute__((visibility("default"))) HRESULT WINAPI DllUnregisterServer(void) {
    try {
        // A registration that is not there is no failure; one that cannot
        // be removed (a limited user's) is.
        HRESULT hr = UnRegisterTypeLib(LIBID_Tovelan, 12, 0, 0, SYS_WIN32);
        if (FAILED(hr) && hr != TYPE_E_LIBNOTREGISTERED) return hr;
        if (delete_tree("CLSID\\" + guid_text(CLSID_Class1)) != ERROR_SUCCESS) return SELFREG_E_CLASS;
        return delete_tree(kProgId) == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
}
