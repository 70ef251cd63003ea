// Tovelan's COM contract, for the resolver that serves it and the clients
// that call it: the class Class1 and its dual interface _Class1, whose
// methods follow IDispatch's in this order.
#pragma once

#include "windows.h"

// {54E3C45F-4370-48FB-B5F5-9A8A369332E5}
constexpr GUID LIBID_Tovelan = {0x54E3C45F, 0x4370, 0x48FB, {0xB5, 0xF5, 0x9A, 0x8A, 0x36, 0x93, 0x32, 0xE5}};
// {E005B365-E04A-4F98-925C-38EA7918EB48}
constexpr GUID IID__Class1 = {0xE005B365, 0xE04A, 0x4F98, {0x92, 0x5C, 0x38, 0xEA, 0x79, 0x18, 0xEB, 0x48}};
// {D5FF7EB6-E14A-4210-AF47-CE55444FEDD3}
constexpr GUID CLSID_Class1 = {0xD5FF7EB6, 0xE14A, 0x4210, {0xAF, 0x47, 0xCE, 0x55, 0x44, 0x4F, 0xED, 0xD3}};

struct _Class1 : IDispatch {
    virtual HRESULT WINAPI Open_Port(BSTR* NamePort, SHORT* rozsah, SHORT* result) = 0;
    virtual HRESULT WINAPI GET_IRQ(SHORT* result) = 0;
    virtual HRESULT WINAPI GET_DMA(SHORT* result) = 0;
    virtual HRESULT WINAPI GET_Typ_Port(SHORT* result) = 0;
};

// The automation errors the class fails with.
#define CTL_E_ILLEGALFUNCTIONCALL ((HRESULT)0x800A0005)
#define CTL_E_OVERFLOW ((HRESULT)0x800A0006)
