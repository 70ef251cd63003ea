// The system's texts for error codes, as chyba-like callers ask for them.
#include <gtest/gtest.h>

#include <cstring>

#include "windows.h"

namespace {

constexpr DWORD kSystemFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;

std::string system_text(DWORD code, DWORD language = 0x0400) {
    LPSTR text = reinterpret_cast<LPSTR>(0xdeadbeef);
    DWORD length = FormatMessageA(kSystemFlags, nullptr, code, language, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (length == 0) return "<failed " + std::to_string(GetLastError()) + ">";
    std::string result(text, length);
    EXPECT_EQ(std::strlen(text), length);
    LocalFree(text);
    return result;
}

}  // namespace

TEST(FormatMessageA, GivesTheSystemsEnglishTexts) {
    struct Case {
        DWORD code;
        const char* text;
    } cases[] = {
        {0, "The operation completed successfully.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {126, "The specified module could not be found.\r\n"},
        {127, "The specified procedure could not be found.\r\n"},
        {183, "Cannot create a file when that file already exists.\r\n"},
        {193, "%1 is not a valid Win32 application.\r\n"},  // inserts ignored
        {1056, "An instance of the service is already running.\r\n"},
        {1060, "The specified service does not exist as an installed service.\r\n"},
        {1072, "The specified service has been marked for deletion.\r\n"},
        {1073, "The specified service already exists.\r\n"},
        {0x80070005, "Access is denied.\r\n"},
        {0x80040154, "Class not registered\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(system_text(c.code), c.text) << c.code;
    EXPECT_EQ(system_text(2, 0), "The system cannot find the file specified.\r\n");
    EXPECT_EQ(system_text(2, 0x0409), "The system cannot find the file specified.\r\n");
}

TEST(FormatMessageA, FailsWithoutTouchingTheOutput) {
    LPSTR text = reinterpret_cast<LPSTR>(0xdeadbeef);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(FormatMessageA(kSystemFlags, nullptr, 0x2FFFFFFF, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    EXPECT_EQ(text, reinterpret_cast<LPSTR>(0xdeadbeef));

    SetLastError(0xdeadbeef);
    EXPECT_EQ(FormatMessageA(kSystemFlags, nullptr, 2, 0x0405, reinterpret_cast<LPSTR>(&text), 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), 1815u);  // ERROR_RESOURCE_LANG_NOT_FOUND
    EXPECT_EQ(text, reinterpret_cast<LPSTR>(0xdeadbeef));

    // Into the caller's buffer: too small is refused, canary intact.
    char buffer[11];
    std::memset(buffer, 0x5A, sizeof buffer);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 2, 0, buffer, 10,
                             nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(buffer[10], 0x5A);

    // An insert with nothing to fill it is refused.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 193, 0,
                             reinterpret_cast<LPSTR>(&text), 0, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
