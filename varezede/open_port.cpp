// OpenPort: a named port through the resolver's Class1, with the answer of
// the last opening remembered.
#include <cstring>

#include "exports.h"
#include "interfaces/tovelan_class1.h"
#include "library_state.h"

namespace pelmora::varezede {
namespace {

char Last_Port_Name[5] = "xxxx";
LONG Last_Range = 0;
LONG Last_Result = 0;
// A longer name is remembered by its first four characters only; it must
// not answer for the four-character name it begins with.
bool Last_Name_Cut = false;

// A failed step of the opening: its code, and the register functions blocked.
LONG failed(LONG code) {
    Last_Error = code;
    Open_Status = -1;
    return -1;
}

LONG open_port(LPCSTR name, LONG range) {
    if (!name) name = "";
    if (!Last_Name_Cut && std::strcmp(name, Last_Port_Name) == 0 && range == Last_Range) {
        if (Open_Status == -1) {
            Last_Error = 4;
            return -1;
        }
        return Last_Result;
    }
    Last_Error = 0;
    Last_Range = range;
    std::memset(Last_Port_Name, 0, sizeof Last_Port_Name);
    std::strncpy(Last_Port_Name, name, 4);
    Last_Name_Cut = std::strlen(name) > 4;

    if (FAILED(CoInitialize(nullptr))) return failed(1);
    IUnknown* unknown = nullptr;
    if (FAILED(CoCreateInstance(CLSID_Class1, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&unknown)))) {
        CoUninitialize();
        return failed(2);
    }
    _Class1* resolver = nullptr;
    if (FAILED(unknown->QueryInterface(IID__Class1, reinterpret_cast<void**>(&resolver)))) {
        unknown->Release();
        CoUninitialize();
        return failed(3);
    }
    unknown->Release();

    int units = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    BSTR text = SysAllocStringLen(nullptr, units > 0 ? static_cast<UINT>(units - 1) : 0);
    if (text && units > 0) MultiByteToWideChar(CP_ACP, 0, name, -1, text, units);
    SHORT wanted_range = static_cast<SHORT>(range & 0xFFFF);
    SHORT answer = -1;
    HRESULT hr = text ? resolver->Open_Port(&text, &wanted_range, &answer) : E_OUTOFMEMORY;
    resolver->Release();
    CoUninitialize();
    SysFreeString(text);
    // The resolver itself failing (bad resource data, say): the port cannot
    // be used, and the registers stay blocked until an opening succeeds.
    if (FAILED(hr)) {
        Last_Result = -1;
        return failed(5);
    }
    Last_Result = answer;
    Open_Status = 0;
    return answer;
}

}  // namespace

void forget_last_opening() {
    std::memcpy(Last_Port_Name, "xxxx", sizeof Last_Port_Name);
    Last_Range = 0;
    Last_Result = 0;
    Last_Name_Cut = false;
    Open_Status = 0;
}

}  // namespace pelmora::varezede

LONG WINAPI OpenPort(LPCSTR name, LONG range) {
    return pelmora::varezede::guard_export(-1, [&] { return pelmora::varezede::open_port(name, range); });
}
