// VariantChangeType for the types the system's automation uses: numbers,
// booleans, empty and strings, converted as OLE Automation converts them
// (fractions rounded half to even, out of range an overflow).
#include <cmath>
#include <cstdio>
#include <string>

#include "com_text.h"
#include "ole32.h"

namespace pelmora::com {
namespace {

// A source read through its reference: a number, or a text.
struct Plain {
    bool is_empty = false;
    bool is_text = false;
    double number = 0;
    std::u16string text;
};

HRESULT read_source(const VARIANTARG& v, Plain* out) {
    bool by_ref = (v.vt & VT_BYREF) != 0;
    if (by_ref && !v.byref) return E_INVALIDARG;
    switch (v.vt & ~VT_BYREF) {
        case VT_EMPTY:
            out->is_empty = true;
            return S_OK;
        case VT_I2:
            out->number = by_ref ? *v.piVal : v.iVal;
            return S_OK;
        case VT_I4:
            out->number = by_ref ? *v.plVal : v.lVal;
            return S_OK;
        case VT_UI1:
            out->number = by_ref ? *v.pbVal : v.bVal;
            return S_OK;
        case VT_BOOL:
            out->number = (by_ref ? *v.pboolVal : v.boolVal) ? -1 : 0;
            return S_OK;
        case VT_BSTR: {
            BSTR s = by_ref ? *v.pbstrVal : v.bstrVal;
            out->is_text = true;
            out->text = s ? std::u16string(s, SysStringLen(s)) : std::u16string();
            return S_OK;
        }
        case VT_NULL:
        case VT_DISPATCH:
        case VT_UNKNOWN:
        case VT_ERROR:
        case VT_VARIANT:
            return DISP_E_TYPEMISMATCH;
    }
    return DISP_E_BADVARTYPE;
}

// A decimal number, blanks around it allowed: sign, digits, a fraction.
HRESULT parse_number(const std::u16string& text, double* out) {
    size_t i = 0, end = text.size();
    auto blank = [&](size_t at) { return text[at] == u' ' || text[at] == u'\t'; };
    while (i < end && blank(i)) ++i;
    while (end > i && blank(end - 1)) --end;
    bool negative = false;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    double value = 0, scale = 1;
    bool digits = false, fraction = false;
    for (; i < end; ++i) {
        char16_t c = text[i];
        if (c == u'.' && !fraction) {
            fraction = true;
        } else if (c >= u'0' && c <= u'9') {
            digits = true;
            if (fraction)
                value += (c - u'0') * (scale /= 10);
            else
                value = value * 10 + (c - u'0');
        } else {
            return DISP_E_TYPEMISMATCH;
        }
    }
    if (!digits) return DISP_E_TYPEMISMATCH;
    *out = negative ? -value : value;
    return S_OK;
}

HRESULT to_integer(double number, double low, double high, long* out) {
    double rounded = std::nearbyint(number);  // the default mode: half to even
    if (!(rounded >= low && rounded <= high)) return DISP_E_OVERFLOW;
    *out = static_cast<long>(rounded);
    return S_OK;
}

}  // namespace
}  // namespace pelmora::com

using namespace pelmora::com;

HRESULT WINAPI VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags,
                                 VARTYPE vt) {
    (void)flags;
    if (!dest || !src) return E_INVALIDARG;
    Plain source;
    HRESULT hr = read_source(*src, &source);
    if (FAILED(hr)) return hr;
    VARIANT result;
    VariantInit(&result);
    result.vt = vt;
    if (vt == VT_BSTR) {
        std::u16string text = source.text;
        if (!source.is_text && !source.is_empty) {
            char digits[32];
            std::snprintf(digits, sizeof digits, "%.0f", source.number);
            text = wide(digits);
        }
        result.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!result.bstrVal) return E_OUTOFMEMORY;
    } else {
        double number = source.number;
        if (source.is_text && FAILED(hr = parse_number(source.text, &number))) return hr;
        long value = 0;
        switch (vt) {
            case VT_I2:
                hr = to_integer(number, -32768, 32767, &value);
                result.iVal = static_cast<SHORT>(value);
                break;
            case VT_I4:
                hr = to_integer(number, -2147483648.0, 2147483647.0, &value);
                result.lVal = static_cast<LONG>(value);
                break;
            case VT_UI1:
                hr = to_integer(number, 0, 255, &value);
                result.bVal = static_cast<BYTE>(value);
                break;
            case VT_BOOL:
                result.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
                break;
            case VT_EMPTY:
                break;
            default:
                hr = DISP_E_TYPEMISMATCH;
        }
        if (FAILED(hr)) return hr;
    }
    // The source is read before the destination is cleared: they may be one.
    VariantClear(dest);
    *dest = result;
    return S_OK;
}
