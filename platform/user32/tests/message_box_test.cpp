// Message boxes through the text ui, in the form scripts and tests read.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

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

// An X server answers on its abstract socket, and there alone when its file
// socket is missing or another's was left in its place: such a display
// counts as answering. A display no one answers on does not.
TEST(Ui, AnXServerThatAnswersOnItsAbstractSocketAloneIsADisplay) {
    // A display number no server has: neither socket is there to begin with.
    int number = 0;
    for (number = 6000 + getpid() % 1000; number < 7000; ++number)
        if (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) != 0) break;
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    for (const char* unset : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(unset);
    setenv("PELMORA_UI", "auto", 1);
    setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
    std::string why;
    EXPECT_FALSE(pelmora::ui::windows_possible(&why));
    EXPECT_EQ(why, "no display answers (DISPLAY, WAYLAND_DISPLAY)");

    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: a NUL first
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
    ASSERT_EQ(listen(server, 4), 0);
    EXPECT_TRUE(pelmora::ui::windows_possible(&why)) << why;
    close(server);
    setenv("PELMORA_UI", "text", 1);
    unsetenv("DISPLAY");
}
