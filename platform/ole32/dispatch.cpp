// IDispatch served from a type library's description: names to DISPIDs,
// and late-bound calls turned into calls through the object's vtable.
#include <strings.h>

#include <cstring>

#include "com_text.h"
#include "typelib.h"

namespace pelmora::com {
namespace {

// What one argument holds while the call is made.
struct Argument {
    uintptr_t passed = 0;
    BSTR text = nullptr;
    SHORT i2 = 0;
    LONG i4 = 0;
};

HRESULT take(const Param& p, VARIANTARG& v, Argument* a) {
    VARTYPE vt = v.vt;
    bool by_ref = vt & VT_BYREF;
    VARTYPE base = vt & ~VT_BYREF;
    switch (p.type) {
        case ValueType::Bstr:
            if (base != VT_BSTR) return DISP_E_TYPEMISMATCH;
            a->text = by_ref ? *v.pbstrVal : v.bstrVal;
            a->passed = p.by_ref ? (by_ref ? reinterpret_cast<uintptr_t>(v.pbstrVal) : reinterpret_cast<uintptr_t>(&a->text))
                                 : reinterpret_cast<uintptr_t>(a->text);
            return S_OK;
        case ValueType::I2:
        case ValueType::I4: {
            LONG value;
            if (base == VT_I2) value = by_ref ? *v.piVal : v.iVal;
            else if (base == VT_I4) value = by_ref ? *v.plVal : v.lVal;
            else return DISP_E_TYPEMISMATCH;
            if (p.type == ValueType::I2) {
                if (value < -32768 || value > 32767) return DISP_E_OVERFLOW;
                a->i2 = static_cast<SHORT>(value);
                bool direct = p.by_ref && by_ref && base == VT_I2;
                a->passed = direct ? reinterpret_cast<uintptr_t>(v.piVal)
                            : p.by_ref ? reinterpret_cast<uintptr_t>(&a->i2)
                                       : static_cast<uintptr_t>(static_cast<intptr_t>(a->i2));
            } else {
                a->i4 = value;
                bool direct = p.by_ref && by_ref && base == VT_I4;
                a->passed = direct ? reinterpret_cast<uintptr_t>(v.plVal)
                            : p.by_ref ? reinterpret_cast<uintptr_t>(&a->i4)
                                       : static_cast<uintptr_t>(static_cast<intptr_t>(a->i4));
            }
            return S_OK;
        }
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT call_slot(void* object, size_t slot, const uintptr_t* args, size_t count) {
    void** vtable = *static_cast<void***>(object);
    void* f = vtable[slot];
    using F0 = HRESULT (*)(void*);
    using F1 = HRESULT (*)(void*, uintptr_t);
    using F2 = HRESULT (*)(void*, uintptr_t, uintptr_t);
    using F3 = HRESULT (*)(void*, uintptr_t, uintptr_t, uintptr_t);
    using F4 = HRESULT (*)(void*, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    switch (count) {
        case 0: return reinterpret_cast<F0>(f)(object);
        case 1: return reinterpret_cast<F1>(f)(object, args[0]);
        case 2: return reinterpret_cast<F2>(f)(object, args[0], args[1]);
        case 3: return reinterpret_cast<F3>(f)(object, args[0], args[1], args[2]);
        case 4: return reinterpret_cast<F4>(f)(object, args[0], args[1], args[2], args[3]);
    }
    return DISP_E_BADPARAMCOUNT;
}

}  // namespace
}  // namespace pelmora::com

using namespace pelmora::com;

HRESULT WINAPI DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT count, DISPID* ids) {
    const TypeDescription* type = description_of(info);
    if (!type || !names || !ids) return E_INVALIDARG;
    if (count == 0) return S_OK;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    std::string member = narrow(names[0]);
    for (const auto& m : type->methods) {
        if (strcasecmp(m.name.c_str(), member.c_str()) != 0) continue;
        ids[0] = m.dispid;
        // The other names are the member's parameters, their ids their places.
        for (UINT i = 1; i < count; ++i) {
            std::string param = narrow(names[i]);
            for (size_t p = 0; p < m.params.size(); ++p)
                if (strcasecmp(m.params[p].name.c_str(), param.c_str()) == 0) ids[i] = static_cast<DISPID>(p);
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT WINAPI DispInvoke(void* object, ITypeInfo* info, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* exception, UINT* arg_error) {
    const TypeDescription* type = description_of(info);
    if (!type || !object || !params) return E_INVALIDARG;
    size_t index = 0;
    while (index < type->methods.size() && type->methods[index].dispid != id) ++index;
    if (index == type->methods.size() || !(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    const Method& m = type->methods[index];
    if (params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
    if (params->cArgs != m.params.size()) return DISP_E_BADPARAMCOUNT;
    if (m.params.size() + (m.has_retval ? 1 : 0) > 4) return DISP_E_BADPARAMCOUNT;

    Argument arguments[4];
    uintptr_t passed[4];
    size_t count = 0;
    for (size_t i = 0; i < m.params.size(); ++i) {
        UINT position = params->cArgs - 1 - static_cast<UINT>(i);  // arguments come last to first
        HRESULT hr = take(m.params[i], params->rgvarg[position], &arguments[i]);
        if (FAILED(hr)) {
            if (arg_error) *arg_error = position;
            return hr;
        }
        passed[count++] = arguments[i].passed;
    }
    SHORT retval_i2 = 0;
    LONG retval_i4 = 0;
    BSTR retval_text = nullptr;
    if (m.has_retval) {
        passed[count++] = m.retval == ValueType::I2   ? reinterpret_cast<uintptr_t>(&retval_i2)
                          : m.retval == ValueType::I4 ? reinterpret_cast<uintptr_t>(&retval_i4)
                                                      : reinterpret_cast<uintptr_t>(&retval_text);
    }
    // The methods follow IUnknown's three and IDispatch's four.
    HRESULT hr = call_slot(object, 7 + index, passed, count);
    if (FAILED(hr)) {
        if (exception) {
            std::memset(exception, 0, sizeof *exception);
            exception->scode = hr;
        }
        return DISP_E_EXCEPTION;
    }
    if (result && m.has_retval) {
        VariantInit(result);
        if (m.retval == ValueType::I2) {
            result->vt = VT_I2;
            result->iVal = retval_i2;
        } else if (m.retval == ValueType::I4) {
            result->vt = VT_I4;
            result->lVal = retval_i4;
        } else {
            result->vt = VT_BSTR;
            result->bstrVal = retval_text;
        }
    } else if (m.retval == ValueType::Bstr) {
        SysFreeString(retval_text);
    }
    return S_OK;
}
