// BSTR and VARIANT: a length before the text, the text, a NUL after it.
#include <cstdlib>
#include <cstring>

#include "com_text.h"
#include "ole32.h"
#include "pelmora/text.h"

namespace pelmora::com {

std::string guid_text(REFGUID guid) {
    OLECHAR text[40];
    StringFromGUID2(guid, text, 40);
    return narrow(text);
}

std::string narrow(const OLECHAR* text) {
    if (!text) return {};
    std::u16string s(text);
    return text::from_utf16(s, CP_UTF8);
}

std::u16string wide(const std::string& utf8) { return text::to_utf16(utf8, CP_UTF8); }

HRESULT from_win32(LONG code) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(code)); }

}  // namespace pelmora::com

BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length) {
    if (length > 0x7FFFFFF0 / sizeof(OLECHAR)) return nullptr;
    auto* block = static_cast<char*>(std::malloc(sizeof(DWORD) + (length + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    DWORD bytes = length * sizeof(OLECHAR);
    std::memcpy(block, &bytes, sizeof bytes);
    auto* s = reinterpret_cast<BSTR>(block + sizeof(DWORD));
    if (text) std::memcpy(s, text, bytes);
    else std::memset(s, 0, bytes);
    s[length] = 0;
    return s;
}

BSTR WINAPI SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    UINT length = 0;
    while (text[length]) ++length;
    return SysAllocStringLen(text, length);
}

void WINAPI SysFreeString(BSTR text) {
    if (text) std::free(reinterpret_cast<char*>(text) - sizeof(DWORD));
}

UINT WINAPI SysStringLen(BSTR text) {
    if (!text) return 0;
    DWORD bytes;
    std::memcpy(&bytes, reinterpret_cast<char*>(text) - sizeof(DWORD), sizeof bytes);
    return bytes / sizeof(OLECHAR);
}

void WINAPI VariantInit(VARIANT* v) {
    if (v) {
        std::memset(v, 0, sizeof *v);
        v->vt = VT_EMPTY;
    }
}

HRESULT WINAPI VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
    if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->pvarVal)
        reinterpret_cast<IUnknown*>(v->byref)->Release();
    VariantInit(v);
    return S_OK;
}
