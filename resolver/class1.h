// Class1: finds a port's resources in the Plug-and-Play data.
#pragma once

#include <string>

#include "interfaces/tovelan_class1.h"

namespace pelmora::tovelan {

class Class1 final : public _Class1 {
public:
    Class1();
    ~Class1();

    HRESULT WINAPI QueryInterface(REFIID riid, void** object) override;
    ULONG WINAPI AddRef() override;
    ULONG WINAPI Release() override;

    HRESULT WINAPI GetTypeInfoCount(UINT* count) override;
    HRESULT WINAPI GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT WINAPI GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT WINAPI Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* exception, UINT* arg_error) override;

    HRESULT WINAPI Open_Port(BSTR* NamePort, SHORT* rozsah, SHORT* result) override;
    HRESULT WINAPI GET_IRQ(SHORT* result) override;
    HRESULT WINAPI GET_DMA(SHORT* result) override;
    HRESULT WINAPI GET_Typ_Port(SHORT* result) override;

private:
    HRESULT decode_alloc_config(const std::string& data);
    ITypeInfo* type_info();

    ULONG references_ = 1;
    ITypeInfo* type_info_ = nullptr;

    // The object's fields, in this order, all zero when it is made.
    SHORT Found_Flags = 0;
    SHORT Port_Address = 0;
    SHORT Port_Range = 0;
    char Port_Name[4] = {0, 0, 0, 0};
    SHORT Dma_Channel = 0;
    SHORT Irq_Number = 0;
    SHORT Typ_Port = 0;
};

// How many objects and server locks are outstanding.
extern long objects_alive;
extern long server_locks;
HMODULE own_module();

}  // namespace pelmora::tovelan
