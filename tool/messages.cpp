#include "messages.h"

#include <cstring>

#include "board/board_bus.h"
#include "pelmora/pc.h"
#include "pelmora/text.h"
#include "pelmora/ui.h"
#include "port_client/system_text.h"
#include "windows.h"

namespace pelmora::tool {

namespace {
constexpr const char* kTitle = "Pelmora";
}

std::string ansi(const char* utf8) {
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::u16string wide(static_cast<size_t>(units), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), units);
    int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, out.data(), bytes, nullptr, nullptr);
    if (!out.empty()) out.pop_back();  // the NUL
    return out;
}

void show_warning(const std::string& ansi_text, const std::string& english) {
    // The ui chosen first: what it says of itself comes before the run's
    // English line, which stays the last one the run says.
    ui::backend();
    if (!english.empty()) pc::tell_in_english(english);
    MessageBoxA(nullptr, ansi_text.c_str(), kTitle, MB_OK | MB_ICONEXCLAMATION);
}

void show_information(const std::string& ansi_title, const std::string& ansi_text) {
    MessageBoxA(nullptr, ansi_text.c_str(), ansi_title.c_str(), MB_OK | MB_ICONINFORMATION);
}

std::string system_error_text(unsigned long code) {
    std::string text = port_client::system_text(static_cast<DWORD>(code));
    return text.empty() ? "Error " + std::to_string(code) + "." : text;
}

namespace msg {

std::string already_running() { return ansi("Aplikace už jednou běží!"); }
std::string port_unavailable() { return ansi("Nejde otevřít LPT1 port!"); }
std::string no_command() {
    return ansi("Nezadal jsi žádný příkaz!\r\rProto ti teď zobrazím nápovědu a informace o této aplikaci!");
}
std::string missing_second_word() { return ansi("Nezadal jsi druhý parametr!"); }
std::string unknown_switch(const std::string& ansi_word) {
    return ansi("Neznám, ") + ansi_word + ansi(" příkaz.\rPodívejte se do nápovědy.\rNápovědu obdržíte po zadání znaku: ? .");
}
std::string out_of_range() {
    return ansi("Číslo není v rozmezí 0 až 255!\rMůžete použít i čísla v šestnáctkové soustavě\rNapř.: 255 = &hff");
}
std::string line_timeout(const char* primitive) { return ansi("Problém s HW LCD Display v sexci ") + primitive + "!"; }
std::string unacknowledged_in_english(const char* primitive, int waited_ms) {
    static const struct {
        const char* primitive;
        const char* change;
    } changes[] = {
        {"BSF_e", "E (enable) set"},
        {"BCF_e", "E (enable) cleared"},
        {"BSF_rs", "RS set (data register)"},
        {"BCF_rs", "RS cleared (instruction register)"},
        {"BSF_rw", "RW set (read) and the data lines turned to input"},
        {"BCF_rw", "RW cleared (write) and the data lines turned to output"},
        {"Power zapnout", "the display's power switched on"},
        {"Power vypnout", "the display's power switched off"},
        {"LCD BUSY", "the read of the display's busy flag"},
    };
    std::string what = primitive;
    for (const auto& c : changes)
        if (std::strcmp(c.primitive, primitive) == 0) what = std::string(primitive) + ": " + c.change;
    return "the interface board did not acknowledge " + what + " within " + std::to_string(waited_ms) + " ms; " +
           board::kUnacknowledgedAdvice;
}
std::string display_held(const std::string& program, long pid) {
    return ansi("Displej používá program ") + program + ansi(" (proces ") + std::to_string(pid) +
           ansi(").\rUkončete ho a zkuste to znovu.");
}
std::string library_missing() {
    return ansi("Nelze načíst knihovnu varezede.dll.\rPřístup k portu nebyl převzat.");
}
std::string function_missing(const char* function) {
    return ansi("Knihovna varezede.dll nemá funkci ") + function + ".";
}

namespace {
std::string access_not_taken(const std::string& ansi_reason) {
    return ansi("Přístup k portu nebyl převzat.\r") + ansi_reason;
}
}  // namespace

std::string unlock_failed(long code, const std::string& system_text) {
    std::string reason;
    switch (code) {
        case 101: reason = ansi("Knihovnu Tovelan.dll nelze načíst."); break;
        case 102: reason = ansi("Knihovna Tovelan.dll nemá funkci DllRegisterServer."); break;
        case 103: reason = ansi("Knihovnu Tovelan.dll nelze zaregistrovat."); break;
        case 1: reason = ansi("Správce služeb nelze otevřít: ") + system_text; break;
        case 1072: reason = ansi("Služba Giveio.sys je označena k odstranění."); break;
        case 2: reason = ansi("Služba Giveio není nainstalována."); break;
        default: break;
    }
    std::string code_text = "(UnLock_, " + ansi("chyba ") + std::to_string(code) + ")";
    return access_not_taken(reason.empty() ? code_text : reason + " " + code_text);
}

std::string device_not_opened(const std::string& system_text) {
    return access_not_taken(ansi("Zařízení \\\\.\\giveio nelze otevřít: ") + system_text);
}

}  // namespace msg

namespace english {
namespace {

constexpr const char* kSwitches = "pelmora --help lists the switches in English, and pelmora /? opens the help window";

std::string quoted(const std::string& ansi) { return "'" + text::ansi_to_utf8(ansi) + "'"; }

}  // namespace

std::string already_running() {
    return "another run of pelmora is still going (a window or a message box of it may be open); this run did "
           "nothing: close that one, then run again";
}
std::string port_unavailable(long code) {
    if (code == 0)
        return "LPT1 cannot be opened: the PC's Plug-and-Play data has no port named LPT1 (pelmora-pc reg query "
               "'HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI' /s shows what it has; a fresh PC folder has one at "
               "0x378); no switch was performed";
    return "LPT1 cannot be opened: the port address resolver Tovelan.dll could not be asked (OpenPort error " +
           std::to_string(code) + "); no switch was performed";
}
std::string no_command() { return "no switch was given; " + std::string(kSwitches) + " (it opens now, with About)"; }
std::string missing_second_word(const std::string& ansi_switch) {
    return "the switch " + quoted(ansi_switch) + " needs a second word (a text or a number, as in /s ahoj or /wc 1); " +
           kSwitches;
}
std::string unknown_switch(const std::string& ansi_word) {
    return "unknown switch " + quoted(ansi_word) + " (switches are compared exactly, case included); " + kSwitches;
}
std::string out_of_range(const std::string& ansi_parameter) {
    std::string word = text::ansi_to_utf8(ansi_parameter);
    word.erase(word.find_last_not_of(' ') + 1);
    return "the number '" + word + "' is not within 0 to 255 (hexadecimal after &h, as in &hff, octal after &o; quote "
           "them in a shell); nothing was sent to the display";
}
std::string function_missing(const char* function) {
    return std::string("varezede.dll has no function ") + function + ": it is not this tool's library; install the "
           "programs again";
}
}  // namespace english
}  // namespace pelmora::tool
