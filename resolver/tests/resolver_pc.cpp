#include "resolver_pc.h"

#include <string>

namespace pelmora::tovelan::testing {

void ResolverPc::SetUp() {
    FreshPc::SetUp();
    server_ = LoadLibraryExA(pelmora::testing::bin_program("Tovelan.dll").c_str(), nullptr, 0);
    ASSERT_NE(server_, nullptr);
    auto reg = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(server_, "DllRegisterServer")));
    ASSERT_EQ(reg(), S_OK);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
}

void ResolverPc::TearDown() {
    CoUninitialize();
    FreeLibrary(server_);
    FreshPc::TearDown();
}

_Class1* ResolverPc::create() {
    _Class1* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Class1, nullptr, CLSCTX_INPROC_SERVER, IID__Class1, reinterpret_cast<void**>(&object)),
              S_OK);
    return object;
}

ResolverPc::Answer ResolverPc::open(_Class1* o, const char16_t* name, SHORT range) {
    BSTR text = SysAllocString(name);
    SHORT port = 0x5A5A;
    HRESULT hr = o->Open_Port(&text, &range, &port);
    EXPECT_EQ(std::u16string(text), std::u16string(name));  // never changed
    SysFreeString(text);
    return Answer{hr, port, range};
}

}  // namespace pelmora::tovelan::testing
