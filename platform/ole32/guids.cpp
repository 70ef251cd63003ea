// COM's identities and their text form.
#include <cstdio>
#include <cwchar>
#include <string>

#include "ole32.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

HRESULT WINAPI CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!text || !clsid) return E_INVALIDARG;
    std::string s;
    for (const OLECHAR* p = text; *p; ++p) s += static_cast<char>(*p < 0x80 ? *p : '?');
    unsigned d1, d2, d3, b[8];
    char close = 0;
    if (s.size() != 38 ||
        std::sscanf(s.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                    &b[4], &b[5], &b[6], &b[7], &close) != 12 ||
        close != '}')
        return static_cast<HRESULT>(0x800401F3);  // CO_E_CLASSSTRING
    clsid->Data1 = d1;
    clsid->Data2 = static_cast<WORD>(d2);
    clsid->Data3 = static_cast<WORD>(d3);
    for (int i = 0; i < 8; ++i) clsid->Data4[i] = static_cast<BYTE>(b[i]);
    return S_OK;
}

int WINAPI StringFromGUID2(REFGUID g, LPOLESTR text, int size) {
    char buffer[40];
    int n = std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                          g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                          g.Data4[7]);
    if (!text || size < n + 1) return 0;
    for (int i = 0; i <= n; ++i) text[i] = static_cast<OLECHAR>(buffer[i]);
    return n + 1;
}
