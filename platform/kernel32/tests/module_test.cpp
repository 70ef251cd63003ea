// Libraries by file name: the search of the program's and the platform's
// folders, never the current directory; entry points; file names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "child.h"
#include "windows.h"

namespace {

HMODULE load(const char* name) { return LoadLibraryExA(name, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH); }

}  // namespace

TEST(LoadLibraryExA, FindsABareNameBesideThePlatformAndCallsItsEntry) {
    HMODULE module = load("ModuleFixture.dll");
    ASSERT_NE(module, nullptr) << GetLastError();
    auto* attach = reinterpret_cast<int*>(GetProcAddress(module, "fixture_attach_count"));
    auto* detach = reinterpret_cast<int*>(GetProcAddress(module, "fixture_detach_count"));
    auto* instance = reinterpret_cast<HINSTANCE*>(GetProcAddress(module, "fixture_instance"));
    ASSERT_TRUE(attach && detach && instance);
    EXPECT_EQ(*attach, 1);
    EXPECT_EQ(*instance, reinterpret_cast<HINSTANCE>(module));

    // A second load is the same module, attached once.
    EXPECT_EQ(load("ModuleFixture.dll"), module);
    EXPECT_EQ(*attach, 1);

    auto entry = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), 0x1234);

    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetProcAddress(module, "DllUnregisterServer"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, path, sizeof path);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::strlen(path), length);
    EXPECT_EQ(std::string(path).substr(std::string(path).rfind('\\') + 1), "ModuleFixture.dll");
    EXPECT_EQ(std::string(path).find('/'), std::string::npos);

    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(*detach, 0);
    EXPECT_TRUE(FreeLibrary(module));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(LoadLibraryExA, NeverSearchesTheCurrentDirectory) {
    std::string dir = std::filesystem::temp_directory_path() / ("planted-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(pelmora::testing::bin_program("ModuleFixture.dll"), dir + "/Planted.dll");
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    SetLastError(0xdeadbeef);
    HMODULE planted = load("Planted.dll");
    DWORD error = GetLastError();
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(planted, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(LoadLibraryExA, ReportsWhatIsWrong) {
    std::string not_a_library = std::filesystem::temp_directory_path() / ("text-" + std::to_string(getpid()) + ".dll");
    std::ofstream(not_a_library) << "not a library";
    struct Case {
        std::string name;
        DWORD error;
    } cases[] = {
        {"Tovelan-missing.dll", ERROR_MOD_NOT_FOUND},
        {"\\nowhere\\Missing.dll", ERROR_MOD_NOT_FOUND},
        {not_a_library, ERROR_BAD_EXE_FORMAT},
    };
    for (const auto& c : cases) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(load(c.name.c_str()), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    std::filesystem::remove(not_a_library);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(LoadLibraryExA(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x1000), "x"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(GetModuleFileNameA, CutsToTheBufferWithoutWritingPastIt) {
    char full[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, full, sizeof full);
    ASSERT_GT(length, 8u);
    EXPECT_EQ(full[0], '\\');

    char small[9];
    std::memset(small, 0x5A, sizeof small);  // the last byte is the canary
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, 8), 8u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small, 7), std::string(full, 7));
    EXPECT_EQ(small[7], '\0');
    EXPECT_EQ(small[8], 0x5A);
}
