// ole32 and oleaut32: the COM runtime as small as the port library and the
// resolver need it, with Windows' identities and HRESULTs.
#pragma once

#include "win_types.h"
#include "win_errors.h"

typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
#ifdef __cplusplus
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
inline bool operator==(const GUID& a, const GUID& b) {
    const BYTE* x = reinterpret_cast<const BYTE*>(&a);
    const BYTE* y = reinterpret_cast<const BYTE*>(&b);
    for (unsigned i = 0; i < sizeof(GUID); ++i)
        if (x[i] != y[i]) return false;
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
#endif

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef DWORD LCID;
typedef LONG DISPID;
typedef LONG SCODE;
typedef WORD VARTYPE;
typedef short VARIANT_BOOL;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#define SELFREG_E_TYPELIB ((HRESULT)0x80040200)
#define SELFREG_E_CLASS ((HRESULT)0x80040201)
#define DISP_E_UNKNOWNINTERFACE ((HRESULT)0x80020001)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003)
#define DISP_E_PARAMNOTFOUND ((HRESULT)0x80020004)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006)
#define DISP_E_NONAMEDARGS ((HRESULT)0x80020007)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009)
#define DISP_E_OVERFLOW ((HRESULT)0x8002000A)
#define DISP_E_BADINDEX ((HRESULT)0x8002000B)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000E)
#define TYPE_E_LIBNOTREGISTERED ((HRESULT)0x8002801D)
#define TYPE_E_ELEMENTNOTFOUND ((HRESULT)0x8002802B)
#define TYPE_E_CANTLOADLIBRARY ((HRESULT)0x80029C4A)
#define HRESULT_FROM_WIN32(x) \
    ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x) & 0x0000FFFF) | (7 << 16) | 0x80000000)))

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_ALL 0x17

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2

#define DISPID_UNKNOWN (-1)
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_USERDEFINED = 29,
    VT_BYREF = 0x4000,
};

typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONG lVal;
        SHORT iVal;
        BYTE bVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        SHORT* piVal;
        LONG* plVal;
        BYTE* pbVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        struct tagVARIANT* pvarVal;
        void* byref;
        struct { void* pvRecord; void* pRecInfo; } record;
    };
} VARIANT, VARIANTARG;

typedef struct tagDISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT(WINAPI* pfnDeferredFillIn)(struct tagEXCEPINFO*);
    SCODE scode;
} EXCEPINFO;

typedef enum tagSYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 } SYSKIND;

typedef struct tagTLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
} TLIBATTR;

typedef enum tagTYPEKIND { TKIND_ENUM, TKIND_RECORD, TKIND_MODULE, TKIND_INTERFACE, TKIND_DISPATCH, TKIND_COCLASS } TYPEKIND;

#define TYPEFLAG_FAPPOBJECT 0x1
#define TYPEFLAG_FCANCREATE 0x2
#define TYPEFLAG_FHIDDEN 0x10
#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FNONEXTENSIBLE 0x80
#define TYPEFLAG_FOLEAUTOMATION 0x100
#define TYPEFLAG_FDISPATCHABLE 0x1000

typedef struct tagTYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    LONG memidConstructor;
    LONG memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
} TYPEATTR;

#ifdef __cplusplus
struct ITypeInfo;
struct ITypeLib;

struct IUnknown {
    virtual HRESULT WINAPI QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG WINAPI AddRef() = 0;
    virtual ULONG WINAPI Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : IUnknown {
    virtual HRESULT WINAPI CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT WINAPI LockServer(BOOL lock) = 0;
};

struct IDispatch : IUnknown {
    virtual HRESULT WINAPI GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT WINAPI GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT WINAPI GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT WINAPI Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                  EXCEPINFO* exception, UINT* arg_error) = 0;
};

// The parts of the type information interfaces that callers use here; the
// rest of their methods answer E_NOTIMPL.
struct ITypeInfo : IUnknown {
    virtual HRESULT WINAPI GetTypeAttr(TYPEATTR** attr) = 0;
    virtual HRESULT WINAPI GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) = 0;
    virtual HRESULT WINAPI GetDocumentation(DISPID id, BSTR* name, BSTR* doc, DWORD* help_context, BSTR* help_file) = 0;
    virtual HRESULT WINAPI GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
    virtual void WINAPI ReleaseTypeAttr(TYPEATTR* attr) = 0;
};

struct ITypeLib : IUnknown {
    virtual UINT WINAPI GetTypeInfoCount() = 0;
    virtual HRESULT WINAPI GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    virtual HRESULT WINAPI GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
    virtual HRESULT WINAPI GetLibAttr(TLIBATTR** attr) = 0;
    virtual void WINAPI ReleaseTLibAttr(TLIBATTR* attr) = 0;
};

extern "C" {
extern __attribute__((visibility("default"))) const IID IID_IUnknown;
extern __attribute__((visibility("default"))) const IID IID_IClassFactory;
extern __attribute__((visibility("default"))) const IID IID_IDispatch;
extern __attribute__((visibility("default"))) const IID IID_NULL;
}
#endif

PELMORA_API HRESULT WINAPI CoInitialize(LPVOID reserved);
PELMORA_API HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD co_init);
PELMORA_API void WINAPI CoUninitialize(void);
#ifdef __cplusplus
PELMORA_API HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);
PELMORA_API HRESULT WINAPI CLSIDFromString(LPCOLESTR text, CLSID* clsid);
PELMORA_API int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR text, int size);

PELMORA_API BSTR WINAPI SysAllocString(const OLECHAR* text);
PELMORA_API BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length);
PELMORA_API void WINAPI SysFreeString(BSTR text);
PELMORA_API UINT WINAPI SysStringLen(BSTR text);
PELMORA_API void WINAPI VariantInit(VARIANT* v);
PELMORA_API HRESULT WINAPI VariantClear(VARIANT* v);
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
// Converts between VT_EMPTY, VT_I2, VT_I4, VT_UI1, VT_BOOL and VT_BSTR (a
// by-reference source is read through); dest may be src.
PELMORA_API HRESULT WINAPI VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt);

PELMORA_API HRESULT WINAPI LoadTypeLib(LPCOLESTR file, ITypeLib** lib);
PELMORA_API HRESULT WINAPI RegisterTypeLib(ITypeLib* lib, LPCOLESTR full_path, LPCOLESTR help_dir);
PELMORA_API HRESULT WINAPI UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
PELMORA_API HRESULT WINAPI DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT count, DISPID* ids);
PELMORA_API HRESULT WINAPI DispInvoke(void* object, ITypeInfo* info, DISPID id, WORD flags, DISPPARAMS* params,
                                      VARIANT* result, EXCEPINFO* exception, UINT* arg_error);
#endif
