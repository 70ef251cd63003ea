// The server's registration: what it writes, and that unregistering leaves
// the registry as it was.
#include <gtest/gtest.h>

#include "child.h"
#include "fresh_pc.h"
#include "pelmora/reg_file.h"
#include "windows.h"

namespace {

class Registration : public pelmora::testing::FreshPc {
protected:
    std::string everything() {
        std::string all;
        for (const char* root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) {
            std::string text;
            EXPECT_EQ(pelmora::regfile::export_text(root, &text), 0);
            all += text;
        }
        return all;
    }
    HRESULT call(HMODULE module, const char* entry) {
        auto f = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(module, entry)));
        return f ? f() : E_FAIL;
    }
};

TEST_F(Registration, RegisteringThenUnregisteringLeavesTheRegistryAsItWas) {
    std::string before = everything();
    HMODULE server = LoadLibraryExA(pelmora::testing::bin_program("Tovelan.dll").c_str(), nullptr, 0);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(call(server, "DllRegisterServer"), S_OK);
    std::string during = everything();
    EXPECT_NE(during, before);
    EXPECT_NE(during.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Tovelan.Class1\\Clsid]\r\n"
                          "@=\"{D5FF7EB6-E14A-4210-AF47-CE55444FEDD3}\""),
              std::string::npos);
    EXPECT_NE(during.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\TypeLib\\{54E3C45F-4370-48FB-B5F5-9A8A369332E5}\\c.0]\r\n"
                          "@=\"Tovelan\""),
              std::string::npos);
    EXPECT_NE(during.find("\"Version\"=\"c.0\""), std::string::npos);
    ASSERT_EQ(call(server, "DllRegisterServer"), S_OK);  // again: the same
    EXPECT_EQ(everything(), during);
    ASSERT_EQ(call(server, "DllUnregisterServer"), S_OK);
    EXPECT_EQ(everything(), before);
    FreeLibrary(server);
}

TEST_F(Registration, TheFileCarriesItsTypeLibraryAndVersion) {
    HMODULE server = LoadLibraryExA(pelmora::testing::bin_program("Tovelan.dll").c_str(), nullptr, 0);
    ASSERT_NE(server, nullptr);
    HRSRC version = FindResourceA(server, MAKEINTRESOURCEA(1), RT_VERSION);
    ASSERT_NE(version, nullptr);
    std::string text(static_cast<const char*>(LockResource(LoadResource(server, version))), SizeofResource(server, version));
    EXPECT_NE(text.find("FileVersion=1.3.0.1307\n"), std::string::npos);
    EXPECT_NE(text.find("FileVersionText=1.03.1307\n"), std::string::npos);
    EXPECT_NE(text.find("OLESelfRegister="), std::string::npos);

    WCHAR path[MAX_PATH];
    std::string host = pelmora::testing::bin_program("Tovelan.dll");
    MultiByteToWideChar(CP_UTF8, 0, host.c_str(), -1, path, MAX_PATH);
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadTypeLib(path, &lib), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->wMajorVerNum, 12);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(attr);
    const IID iid = {0xE005B365, 0xE04A, 0x4F98, {0x92, 0x5C, 0x38, 0xEA, 0x79, 0x18, 0xEB, 0x48}};
    ITypeInfo* info = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(iid, &info), S_OK);
    TYPEATTR* t = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&t), S_OK);
    EXPECT_EQ(t->cFuncs, 4);
    EXPECT_EQ(t->wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
                                 TYPEFLAG_FDISPATCHABLE);
    info->ReleaseTypeAttr(t);
    info->Release();
    lib->Release();
    EXPECT_EQ(FindResourceA(server, MAKEINTRESOURCEA(2), "TYPELIB"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    FreeLibrary(server);
}

}  // namespace
