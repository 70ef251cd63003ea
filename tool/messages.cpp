#include "messages.h"

#include <cstring>

#include "board/board_bus.h"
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

void show_warning(const std::string& ansi_text) {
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
}  // namespace pelmora::tool
