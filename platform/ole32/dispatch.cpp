// IDispatch served from a type library's description: names to DISPIDs,
// and late-bound calls turned into calls through the object's vtable.
#include <strings.h>

#include <cstring>

#include "com_text.h"
#include "typelib.h"

namespace pelmora::com {
namespace {

VARTYPE variant_type(ValueType type) {
    switch (type) {
        case ValueType::Bstr: return VT_BSTR;
        case ValueType::I2: return VT_I2;
        case ValueType::I4: return VT_I4;
    }
    return VT_EMPTY;
}

// Where a value of the variant's own type lies.
void* storage_of(VARIANTARG& v) {
    if (v.vt & VT_BYREF) return v.byref;
    switch (v.vt) {
        case VT_I2: return &v.iVal;
        case VT_I4: return &v.lVal;
        case VT_BSTR: return &v.bstrVal;
    }
    return nullptr;
}

// One argument while the call is made: the caller's own storage when it
// holds the parameter's type, else a converted copy, which a caller's
// reference of another type gets back after the call.
struct Argument {
    Argument() { VariantInit(&copy); }
    ~Argument() { VariantClear(&copy); }
    Argument(const Argument&) = delete;
    Argument& operator=(const Argument&) = delete;

    VARIANT copy;
    VARIANTARG* write_back = nullptr;
    uintptr_t passed = 0;
};

uintptr_t by_value(const VARIANT& v) {
    switch (v.vt) {
        case VT_I2: return static_cast<uintptr_t>(static_cast<intptr_t>(v.iVal));
        case VT_I4: return static_cast<uintptr_t>(static_cast<intptr_t>(v.lVal));
        case VT_BSTR: return reinterpret_cast<uintptr_t>(v.bstrVal);
    }
    return 0;
}

HRESULT take(const Param& p, VARIANTARG& given, Argument* a) {
    VARTYPE wanted = variant_type(p.type);
    VARIANTARG* v = &given;
    bool in_variant = given.vt == (VT_VARIANT | VT_BYREF);
    if (in_variant) {
        v = given.pvarVal;
        if (!v) return E_INVALIDARG;
        if (v->vt == (VT_VARIANT | VT_BYREF)) return DISP_E_TYPEMISMATCH;
    }
    if ((v->vt & VT_BYREF) && !v->byref) return E_INVALIDARG;
    if (p.by_ref) {
        // A variant the caller passed by reference takes the parameter's type.
        if (in_variant && !(v->vt & VT_BYREF) && v->vt != wanted) {
            HRESULT hr = VariantChangeType(v, v, 0, wanted);
            if (FAILED(hr)) return hr;
        }
        if ((v->vt & ~VT_BYREF) == wanted && (in_variant || (v->vt & VT_BYREF))) {
            a->passed = reinterpret_cast<uintptr_t>(storage_of(*v));
            return S_OK;
        }
    }
    HRESULT hr = VariantChangeType(&a->copy, v, 0, wanted);
    if (FAILED(hr)) return hr;
    if (!p.by_ref) {
        a->passed = by_value(a->copy);
        return S_OK;
    }
    a->passed = reinterpret_cast<uintptr_t>(storage_of(a->copy));
    if (v->vt & VT_BYREF) a->write_back = v;
    return S_OK;
}

// The changed value back into a caller's reference of another type.
HRESULT give_back(Argument& a) {
    VARIANTARG& target = *a.write_back;
    VARIANT converted;
    VariantInit(&converted);
    HRESULT hr = VariantChangeType(&converted, &a.copy, 0, target.vt & ~VT_BYREF);
    if (FAILED(hr)) return hr;
    switch (target.vt & ~VT_BYREF) {
        case VT_I2: *target.piVal = converted.iVal; break;
        case VT_I4: *target.plVal = converted.lVal; break;
        case VT_UI1: *target.pbVal = converted.bVal; break;
        case VT_BOOL: *target.pboolVal = converted.boolVal; break;
        case VT_BSTR:
            SysFreeString(*target.pbstrVal);
            *target.pbstrVal = converted.bstrVal;
            return S_OK;
    }
    VariantClear(&converted);
    return S_OK;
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
    // Every member is a method: a property get alone does not reach one.
    if (index == type->methods.size() || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    const Method& m = type->methods[index];
    if (params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
    if (params->cArgs != m.params.size()) return DISP_E_BADPARAMCOUNT;
    if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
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
    for (size_t i = 0; i < m.params.size() && SUCCEEDED(hr); ++i) {
        if (!arguments[i].write_back) continue;
        HRESULT given_back = give_back(arguments[i]);
        if (FAILED(given_back)) {
            if (arg_error) *arg_error = params->cArgs - 1 - static_cast<UINT>(i);
            SysFreeString(retval_text);
            return given_back;
        }
    }
    if (FAILED(hr)) {
        if (exception) {
            std::memset(exception, 0, sizeof *exception);
            exception->scode = hr;
        }
        SysFreeString(retval_text);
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
