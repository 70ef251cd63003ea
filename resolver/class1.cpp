#include "class1.h"

#include <cstring>
#include <string>

#include "pelmora/alloc_config.h"

namespace pelmora::tovelan {
namespace {

constexpr const char* kStartPath = "SYSTEM\\CurrentControlSet\\Enum\\ACPI";
constexpr size_t kNameBufferChars = 255;
constexpr const char* kRegistryError = "Chyba v syst\xE9mov\xFD" "ch registrech";  // in the ANSI code page, 1250

std::string as_ansi(BSTR text) {
    std::string out;
    for (UINT i = 0; i < SysStringLen(text); ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

// Stored into a fixed-length text: cut to it, or blank-filled.
std::string fixed(std::string text, size_t length) {
    text.resize(length, ' ');
    return text;
}

}  // namespace

long objects_alive = 0;
long server_locks = 0;

Class1::Class1() { ++objects_alive; }
Class1::~Class1() {
    if (type_info_) type_info_->Release();
    --objects_alive;
}

HRESULT WINAPI Class1::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID__Class1) {
        *object = static_cast<_Class1*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG WINAPI Class1::AddRef() { return ++references_; }

ULONG WINAPI Class1::Release() {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

ITypeInfo* Class1::type_info() {
    if (type_info_) return type_info_;
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(own_module(), path, sizeof path);
    if (length == 0 || length >= sizeof path) return nullptr;
    WCHAR wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH)) return nullptr;
    ITypeLib* lib = nullptr;
    if (FAILED(LoadTypeLib(wide, &lib))) return nullptr;
    lib->GetTypeInfoOfGuid(IID__Class1, &type_info_);
    lib->Release();
    return type_info_;
}

HRESULT WINAPI Class1::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT WINAPI Class1::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    ITypeInfo* ti = type_info();
    if (!ti) return TYPE_E_CANTLOADLIBRARY;
    ti->AddRef();
    *info = ti;
    return S_OK;
}

HRESULT WINAPI Class1::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* ti = type_info();
    return ti ? DispGetIDsOfNames(ti, names, count, ids) : TYPE_E_CANTLOADLIBRARY;
}

HRESULT WINAPI Class1::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* exception, UINT* arg_error) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* ti = type_info();
    if (!ti) return TYPE_E_CANTLOADLIBRARY;
    return DispInvoke(static_cast<_Class1*>(this), ti, id, flags, params, result, exception, arg_error);
}

HRESULT WINAPI Class1::GET_IRQ(SHORT* result) {
    if (!result) return E_POINTER;
    *result = Irq_Number;
    return S_OK;
}

HRESULT WINAPI Class1::GET_DMA(SHORT* result) {
    if (!result) return E_POINTER;
    *result = Dma_Channel;
    return S_OK;
}

HRESULT WINAPI Class1::GET_Typ_Port(SHORT* result) {
    if (!result) return E_POINTER;
    *result = Typ_Port;
    return S_OK;
}

HRESULT WINAPI Class1::Open_Port(BSTR* NamePort, SHORT* rozsah, SHORT* result) {
    if (!NamePort || !rozsah || !result) return E_POINTER;
    try {
        Found_Flags = 0;
        Port_Address = -1;
        bool is_lpt = false;
        std::string name = as_ansi(*NamePort);
        if (name == "LPT1" || name == "LPT2" || name == "LPT3" || name == "LPT4") {
            is_lpt = true;
        } else if (name == "COM1" || name == "COM2" || name == "COM3" || name == "COM4") {
            *rozsah = 0;  // a serial port has one range
        } else {
            *result = -1;
            return S_OK;
        }
        if (*rozsah < 0 || *rozsah > 1) {
            Port_Address = -1;
            *result = -1;
            return S_OK;
        }
        Port_Range = *rozsah;
        std::memcpy(Port_Name, name.data(), 4);
        Device_Path.clear();
        Device_Left = false;
        HRESULT hr = scan_key(std::string(kStartPath) + '\0');
        if (FAILED(hr)) return hr;
        if (is_lpt && Port_Address != -1) {
            // The base in the low 16 bits, the high ones zero.
            DWORD value = static_cast<uint16_t>(Port_Address);
            HKEY key;
            if (RegCreateKeyA(HKEY_CURRENT_USER, "Control Panel\\Velnorik\\Tovelan", &key) == ERROR_SUCCESS) {
                RegSetValueExA(key, "LPTx", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
                RegCloseKey(key);
            }
        }
        *result = Port_Address;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Class1::scan_key(const Text& path) {
    HKEY key;
    std::string opened = path.substr(0, path.find('\0'));
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, opened.c_str(), &key) != ERROR_SUCCESS) return S_OK;
    SHORT index = 0;
    Text name_buffer = fixed("", kNameBufferChars);
    HRESULT hr = S_OK;
    while (true) {
        char buffer[kNameBufferChars + 1];
        std::memcpy(buffer, name_buffer.data(), kNameBufferChars);
        buffer[kNameBufferChars] = '\0';
        DWORD size = kNameBufferChars;
        LONG status = RegEnumKeyExA(key, static_cast<DWORD>(index), buffer, &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) {
            ++index;
            continue;
        }
        name_buffer = fixed(join_path(Text(buffer, kNameBufferChars), path), kNameBufferChars);
        ++index;
        hr = scan_key(name_buffer);
        if (FAILED(hr)) break;
        if (Device_Left) break;
        SHORT found = 0;
        if (Found_Flags == 0) {
            hr = read_value(name_buffer, "PortName", &found);
            if (FAILED(hr)) break;
            // The name matched: its siblings are asked for AllocConfig from
            // the first; the key above it is the device they belong to.
            if (found == 1) {
                index = 0;
                Device_Path = opened;
            }
        }
        if (Found_Flags == 1) {
            hr = read_value(name_buffer, "AllocConfig", &found);
            if (FAILED(hr)) break;
        }
        if (Found_Flags == 3) break;
        // Only the device's own AllocConfig counts: once its key has been
        // read too, the walk ends without one.
        if (Found_Flags == 1 && name_buffer.substr(0, name_buffer.find('\0')) == Device_Path) {
            Device_Left = true;
            break;
        }
    }
    RegCloseKey(key);
    return hr;
}

HRESULT Class1::read_value(const Text& path, const char* name, SHORT* result) {
    *result = 0;
    HKEY key;
    std::string opened = path.substr(0, path.find('\0'));
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, opened.c_str(), &key) != ERROR_SUCCESS) {
        *result = -1;
        return S_OK;
    }
    DWORD type = 0, size = 0;
    RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    // A value counts only with the type its name stands for: resources
    // under another name are no device's allotment.
    DWORD wanted = std::strcmp(name, "PortName") == 0 ? REG_SZ : REG_RESOURCE_LIST;
    HRESULT hr = S_OK;
    std::string data(size, '\0');
    bool read = type == wanted &&
                RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS &&
                type == wanted;
    if (read) data.resize(size);
    if (read && type == REG_SZ) {
        std::string text = fixed(data.substr(0, data.find('\0')), 4);
        if (std::memcmp(text.data(), Port_Name, 4) == 0) {
            *result = 1;
            Found_Flags |= 1;
        }
    } else if (read && type == REG_RESOURCE_LIST) {
        pelmora::pnp::PortRange range = pelmora::pnp::port_range(data, static_cast<unsigned>(Port_Range));
        if (!range.complete) {
            hr = CTL_E_ILLEGALFUNCTIONCALL;
        } else {
            // Only an I/O port range is a port's base; a base of 0x8000 or
            // more keeps its bit pattern, as the port number it is.
            Port_Address = range.is_io ? static_cast<SHORT>(range.start) : SHORT{-1};
            *result = 2;
            Found_Flags |= 2;
            pelmora::pnp::Getters decoded = pelmora::pnp::getters(data);
            Typ_Port = decoded.count;
            Irq_Number = decoded.irq;
            Dma_Channel = decoded.dma;
            if (!decoded.complete) hr = CTL_E_ILLEGALFUNCTIONCALL;
        }
    }
    RegCloseKey(key);
    return hr;
}

SHORT Class1::text_length(const Text& text) {
    for (size_t i = 0; i < kNameBufferChars && i < text.size(); ++i)
        if (text[i] == '\0') return static_cast<SHORT>(i);
    if (text.size() < kNameBufferChars) return static_cast<SHORT>(text.size());
    MessageBoxA(nullptr, kRegistryError, "Tovelan", MB_OK);
    return 0;
}

Class1::Text Class1::join_path(const Text& name, const Text& path) {
    SHORT path_length = text_length(path);
    SHORT name_length = text_length(name);
    return path.substr(0, path_length) + "\\" + name.substr(0, name_length) + '\0';
}

}  // namespace pelmora::tovelan
