// Message boxes through the text ui, in the form scripts and tests read.
#include <gtest/gtest.h>

#include "fresh_pc.h"
#include "pelmora/ui.h"
#include "windows.h"

class MessageBox : public pelmora::testing::FreshPc {};

TEST_F(MessageBox, PrintsCaptionIconAndLines) {
    struct Case {
        const char* text;
        const char* caption;
        UINT type;
        std::string printed;
    } cases[] = {
        {"Aplikace u\x9E jednou b\xEC\x9E\xED!", "Pelmora", MB_OK | MB_ICONEXCLAMATION,
         "Pelmora: warning: Aplikace už jednou běží!\n"},
        {"Nezadal jsi \x9E\xE1" "dn\xFD p\xF8\xEDkaz!\r\rProto", "Pelmora", MB_ICONEXCLAMATION,
         "Pelmora: warning: Nezadal jsi žádný příkaz!\n\n  Proto\n"},
        {"The system cannot find the file specified.\r\n GetLastError Code=2", "LoadLibraryEx", MB_ICONERROR,
         "LoadLibraryEx: error: The system cannot find the file specified.\n   GetLastError Code=2\n"},
        {"x", "Info", MB_ICONINFORMATION, "Info: information: x\n"},
        {"plain", nullptr, MB_OK, "Error: plain\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(MessageBoxA(nullptr, c.text, c.caption, c.type), IDOK);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
    }
}
