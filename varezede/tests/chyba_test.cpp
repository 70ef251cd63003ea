// chyba's message: the system text and the code, never past its 300 bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "library_state.h"

TEST(ChybaMessage, KeepsTheCodeAndCutsTheTextToTheBuffer) {
    // In the last case the code's part takes 20 characters, so 279 of the 400 letters stay and the
    // terminator fills byte 300. 0x80004005 is expected as a signed number.
    struct Case {
        std::string text;
        DWORD code;
        std::string expected;
    } cases[] = {
        {"Not enough quota is available to process this command.\r\n", 1816,
         "Not enough quota is available to process this command.\r\n GetLastError Code=1816"},
        {"", 317, " GetLastError Code=317"},
        {"x", 0x80004005, "x GetLastError Code=-2147467259"},
        {std::string(400, 'a'), 5, std::string(299 - 20, 'a') + " GetLastError Code=5"},
    };
    for (const auto& c : cases) {
        char buffer[301];
        // The filler is not zero, so even a terminator written one byte too far changes the
        // canary.
        std::memset(buffer, 0x5A, sizeof buffer);  // the last byte is the canary
        pelmora::varezede::chyba_message(c.text.c_str(), c.code, buffer, 300);
        EXPECT_EQ(std::string(buffer), c.expected);
        EXPECT_LE(std::strlen(buffer), 299u);
        EXPECT_EQ(buffer[300], 0x5A);
    }
    char buffer[40];
    // A null text counts as empty, leaving just the code's part.
    pelmora::varezede::chyba_message(nullptr, 2, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, " GetLastError Code=2");
}
