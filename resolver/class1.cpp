#include "class1.h"

#include <cstring>
#include <string>

#include "pelmora/alloc_config.h"
#include "pelmora/pc_folder.h"
#include "pelmora/ports.h"

namespace pelmora::tovelan {
namespace {

// The literal is split because a hex escape takes in the hex digits behind it: unsplit, the c of
// "ch" would become part of \xFD.
constexpr const char* kRegistryError = "Chyba v syst\xE9mov\xFD" "ch registrech";  // in the ANSI code page, 1250

std::string as_ansi(BSTR text) {
    std::string out;
    // One character for each UTF-16 unit, so a letter outside ASCII becomes '?' and cannot match a
    // port name. A null BSTR has length 0 and gives "".
    for (UINT i = 0; i < SysStringLen(text); ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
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
    // The count is returned from a local, since the object is gone after the delete.
    if (left == 0) delete this;
    return left;
}

// The first successful load is kept and its reference released in the destructor. A failed load is
// not remembered, so the next call tries again.
ITypeInfo* Class1::type_info() {
    if (type_info_) return type_info_;
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(own_module(), path, sizeof path);
    // A length equal to the buffer's size means the path was cut.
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
    // The caller gets a reference of its own; the cached one stays with the object.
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
        pnp::Found found = ports::find_pnp_port(std::string_view(Port_Name, 4), [] {
            pc::tell_in_english("error in the system registry: a key's path in the Plug-and-Play data is 255 characters "
                                "or longer, and is passed over; pelmora-pc reg query "
                                "'HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI' /s shows the keys");
            MessageBoxA(nullptr, kRegistryError, "Tovelan", MB_OK);
        });
        if (!found.port_name_key.empty()) Found_Flags |= 1;
        if (!found.alloc_config_key.empty()) {
            HRESULT hr = decode_alloc_config(found.alloc_config);
            if (FAILED(hr)) return hr;
        }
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

// A base of 0x8000 or more keeps its bit pattern, as the port number it is;
// only an I/O port range is a port's base.
HRESULT Class1::decode_alloc_config(const std::string& data) {
    // An incomplete range fails before a field changes. The getters' fields are set before their
    // own completeness is tested, so two descriptors cut to 40 bytes fail the call but leave
    // Typ_Port at 2.
    pnp::PortRange range = pnp::port_range(data, static_cast<unsigned>(Port_Range));
    if (!range.complete) return CTL_E_ILLEGALFUNCTIONCALL;
    Port_Address = range.is_io ? static_cast<SHORT>(range.start) : SHORT{-1};
    Found_Flags |= 2;
    pnp::Getters decoded = pnp::getters(data);
    Typ_Port = decoded.count;
    Irq_Number = decoded.irq;
    Dma_Channel = decoded.dma;
    return decoded.complete ? S_OK : CTL_E_ILLEGALFUNCTIONCALL;
}

}  // namespace pelmora::tovelan
