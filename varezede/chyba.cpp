// chyba: the system's text for the thread's last error, in an error box.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exports.h"
#include "library_state.h"

namespace pelmora::varezede {

constexpr size_t kMessageBytes = 300;

void chyba_message(const char* system_text, DWORD code, char* buffer, size_t size) {
    char suffix[40];
    int suffix_length = std::snprintf(suffix, sizeof suffix, " GetLastError Code=%d", static_cast<int>(code));
    size_t room = size - 1 - static_cast<size_t>(suffix_length);
    size_t text_length = system_text ? std::strlen(system_text) : 0;
    if (text_length > room) text_length = room;
    std::memcpy(buffer, system_text ? system_text : "", text_length);
    std::memcpy(buffer + text_length, suffix, static_cast<size_t>(suffix_length) + 1);
}

}  // namespace pelmora::varezede

void WINAPI chyba(LPCSTR caption) {
    pelmora::varezede::Last_Error = 0;
    DWORD code = GetLastError();
    LPSTR system_text = nullptr;
    // No text for the code: the box still says which code it was.
    if (!FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                        nullptr, code, 0x0400, reinterpret_cast<LPSTR>(&system_text), 0, nullptr))
        system_text = nullptr;
    char* message = static_cast<char*>(std::malloc(pelmora::varezede::kMessageBytes));
    if (message) {
        pelmora::varezede::chyba_message(system_text, code, message, pelmora::varezede::kMessageBytes);
        MessageBoxA(nullptr, message, caption, MB_ICONERROR);
        std::free(message);
    }
    LocalFree(system_text);
}
