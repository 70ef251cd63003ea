// Conversions between the ANSI code page (1250 on a fresh PC), 1252, UTF-8
// and UTF-16.
#include <gtest/gtest.h>

#include <cstring>

#include "child.h"
#include "fresh_pc.h"
#include "windows.h"

class CodePage : public pelmora::testing::FreshPc {};

TEST_F(CodePage, FreshPcSpeaks1250) {
    EXPECT_EQ(GetACP(), 1250u);
    // "Aplikace už jednou běží!" as the system writes it.
    const char ansi[] = "u\x9E b\xEC\x9E\xED";
    WCHAR wide[16];
    std::fill(std::begin(wide), std::end(wide), 0xBEEF);
    int n = MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide, 16);
    ASSERT_EQ(n, 8);
    EXPECT_EQ(std::u16string(wide, 8), std::u16string(u"u\u017E b\u011B\u017E\u00ED") + u'\0');
    EXPECT_EQ(wide[8], 0xBEEF);

    char back[16];
    std::memset(back, 0x5A, sizeof back);
    BOOL used = TRUE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, back, 16, nullptr, &used), 8);
    EXPECT_STREQ(back, ansi);
    EXPECT_FALSE(used);
    EXPECT_EQ(back[8], 0x5A);
}

TEST_F(CodePage, TableOfConversions) {
    struct Case {
        UINT code_page;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {1250, "\x8A\x9A\xC8\xE8", u"\u0160\u0161\u010C\u010D"},
        {1252, "\x80\xE9\x9F", u"\u20AC\u00E9\u0178"},
        {1252, "\x81", u"\u0081"},  // undefined in 1252: the C1 control of the same number
        {CP_UTF8, "\xC5\xBE\xF0\x9F\x98\x80", u"\u017E\U0001F600"},
    };
    for (const auto& c : cases) {
        WCHAR wide[8];
        int n = MultiByteToWideChar(c.code_page, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), wide, 8);
        EXPECT_EQ(std::u16string(wide, n), c.text) << c.code_page;
        char bytes[16];
        n = WideCharToMultiByte(c.code_page, 0, c.text.data(), static_cast<int>(c.text.size()), bytes, 16, nullptr,
                                nullptr);
        EXPECT_EQ(std::string(bytes, n), c.bytes) << c.code_page;
    }
}

TEST_F(CodePage, SizesAndErrors) {
    // Size query, then a buffer one short.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    WCHAR wide[3] = {1, 2, 3};
    SetLastError(0xdeadbeef);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    SetLastError(0xdeadbeef);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3", 2, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // Without the flag a broken sequence becomes U+FFFD.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xC3", 2, wide, 3), 2);
    EXPECT_EQ(wide[1], 0xFFFD);

    struct Bad {
        UINT code_page;
        int size;
        DWORD error;
    } bad[] = {{437, -1, ERROR_INVALID_PARAMETER}, {CP_UTF8, 0, ERROR_INVALID_PARAMETER}};
    for (const auto& b : bad) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(MultiByteToWideChar(b.code_page, 0, "x", b.size, wide, 3), 0);
        EXPECT_EQ(GetLastError(), b.error);
    }
    SetLastError(0xdeadbeef);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "x", -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));

    // What 1250 cannot hold becomes the default character.
    char out[4];
    BOOL used = FALSE;
    EXPECT_EQ(WideCharToMultiByte(1250, 0, u"\u00E0\u20AC", 2, out, 4, nullptr, &used), 2);
    EXPECT_EQ(std::string(out, 2), "?\x80");
    EXPECT_TRUE(used);
    EXPECT_EQ(WideCharToMultiByte(1250, 0, u"\u00E0", 1, out, 4, "#", &used), 1);
    EXPECT_EQ(out[0], '#');
    SetLastError(0xdeadbeef);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"x", 1, out, 4, "#", nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(CodePage, ThePcChoosesTheAnsiCodePage) {
    HKEY key;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", &key), 0);
    ASSERT_EQ(RegSetValueExA(key, "ACP", 0, REG_SZ, reinterpret_cast<const BYTE*>("1252"), 5), 0);
    RegCloseKey(key);
    pelmora::testing::Child probe(pelmora::testing::test_program("platform_probe"), {"acp"});
    EXPECT_EQ(probe.read_line(), "1252");
    EXPECT_EQ(probe.wait(), 0);  // ended on its own, not killed on its way out
}

TEST_F(CodePage, CommandLineIsTheArgumentsJoinedByBlanksInAnsi) {
    pelmora::testing::Child probe(pelmora::testing::test_program("platform_probe"),
                                  {"command-line", "/s", "\"a\tb\"", "ž"});
    std::string line = probe.read_line();
    std::string program = pelmora::testing::test_program("platform_probe");
    EXPECT_EQ(line, program + " command-line /s \"a\tb\" \x9E");
    EXPECT_EQ(probe.wait(), 0);
}
