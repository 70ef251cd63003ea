// VariantChangeType as OLE Automation converts: the table of what becomes what.
#include <gtest/gtest.h>

#include <string>

#include "windows.h"

namespace {

VARIANT of_text(const char16_t* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    return v;
}

VARIANT of_number(VARTYPE vt, LONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    if (vt == VT_I2)
        v.iVal = static_cast<SHORT>(n);
    else if (vt == VT_UI1)
        v.bVal = static_cast<BYTE>(n);
    else if (vt == VT_BOOL)
        v.boolVal = static_cast<VARIANT_BOOL>(n);
    else
        v.lVal = n;
    return v;
}

// The result as text: "I2 5", "BSTR 12", or the failure's code.
std::string shown(HRESULT hr, const VARIANT& v) {
    if (FAILED(hr)) return "failed " + std::to_string(static_cast<unsigned long>(hr));
    switch (v.vt) {
        case VT_I2:
            return "I2 " + std::to_string(v.iVal);
        case VT_I4:
            return "I4 " + std::to_string(v.lVal);
        case VT_UI1:
            return "UI1 " + std::to_string(v.bVal);
        case VT_BOOL:
            return "BOOL " + std::to_string(v.boolVal);
        case VT_BSTR:
            return "BSTR " + std::string(v.bstrVal, v.bstrVal + SysStringLen(v.bstrVal));
    }
    return "vt " + std::to_string(v.vt);
}

TEST(Variant, ChangeType) {
    const std::string mismatch =
        "failed " + std::to_string(static_cast<unsigned long>(DISP_E_TYPEMISMATCH));
    const std::string overflow =
        "failed " + std::to_string(static_cast<unsigned long>(DISP_E_OVERFLOW));
    struct Case {
        VARIANT from;
        VARTYPE to;
        std::string expected;
    } cases[] = {
        {of_text(u"12"), VT_I2, "I2 12"},           {of_text(u" -7\t"), VT_I2, "I2 -7"},
        {of_text(u"2.5"), VT_I2, "I2 2"},  // half to even
        {of_text(u"3.5"), VT_I2, "I2 4"},           {of_text(u"32768"), VT_I2, overflow},
        {of_text(u"32768"), VT_I4, "I4 32768"},     {of_text(u""), VT_I2, mismatch},
        {of_text(u"1x"), VT_I2, mismatch},          {of_text(u"LPT1"), VT_BSTR, "BSTR LPT1"},
        {of_number(VT_I4, 70000), VT_I2, overflow}, {of_number(VT_I4, -1), VT_UI1, overflow},
        {of_number(VT_UI1, 200), VT_I2, "I2 200"},  {of_number(VT_I2, -5), VT_BSTR, "BSTR -5"},
        {of_number(VT_BOOL, -1), VT_I4, "I4 -1"},   {of_number(VT_I4, 9), VT_BOOL, "BOOL -1"},
        {of_number(VT_EMPTY, 0), VT_I2, "I2 0"},    {of_number(VT_EMPTY, 0), VT_BSTR, "BSTR "},
        {of_number(VT_NULL, 0), VT_I2, mismatch},
    };
    for (auto& c : cases) {
        VARIANT to;
        VariantInit(&to);
        std::string from = shown(S_OK, c.from);
        EXPECT_EQ(shown(VariantChangeType(&to, &c.from, 0, c.to), to), c.expected) << from;
        VariantClear(&to);
        // In place, and through a reference, alike.
        VARIANT ref;
        VariantInit(&ref);
        ref.vt = c.from.vt | VT_BYREF;
        ref.byref = &c.from.iVal;
        EXPECT_EQ(shown(VariantChangeType(&to, &ref, 0, c.to), to), c.expected)
            << from << " by reference";
        VariantClear(&to);
        HRESULT hr = VariantChangeType(&c.from, &c.from, 0, c.to);
        EXPECT_EQ(shown(hr, c.from), c.expected) << from << " in place";
        VariantClear(&c.from);
    }
    VARIANT to;
    VARIANT null_ref;
    VariantInit(&null_ref);
    null_ref.vt = VT_I2 | VT_BYREF;
    EXPECT_EQ(VariantChangeType(&to, &null_ref, 0, VT_I2), E_INVALIDARG);
}

}  // namespace
