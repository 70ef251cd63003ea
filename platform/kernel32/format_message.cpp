// FormatMessageA for the system's own messages, and the local heap it
// allocates from.
#include <cstdlib>
#include <cstring>
#include <string>

#include "error_texts.h"
#include "kernel32.h"

namespace {

constexpr DWORD kErrorResourceLangNotFound = 1815;

bool english(DWORD language) {
    DWORD primary = language & 0x3FF;
    return language == 0 || primary == LANG_NEUTRAL || primary == 0x09 /* English */;
}

// Without FORMAT_MESSAGE_IGNORE_INSERTS the escapes are expanded; an insert
// with no arguments to fill it is refused.
bool expand(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 == text.size()) {
            *out += text[i];
            continue;
        }
        char c = text[++i];
        if (c >= '1' && c <= '9') return false;
        if (c == 'n') *out += "\r\n";
        else if (c == 'r') *out += '\r';
        else if (c == 't') *out += '\t';
        else if (c == '0') return true;
        else *out += c;  // %% %. %! and the like stand for the character
    }
    return true;
}

}  // namespace

DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                            LPSTR buffer, DWORD size, va_list* arguments) {
    (void)source;
    (void)arguments;  // no system text this platform gives takes inserts
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) ||
        !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!english(language_id)) {
        SetLastError(kErrorResourceLangNotFound);
        return 0;
    }
    const char* found = pelmora::kernel::system_message_text(message_id);
    if (!found) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    std::string text = std::string(found) + "\r\n";
    if (!(flags & FORMAT_MESSAGE_IGNORE_INSERTS)) {
        std::string expanded;
        if (!expand(text, &expanded)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        text = expanded;
    }
    DWORD length = static_cast<DWORD>(text.size());
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        DWORD bytes = length + 1 > size ? length + 1 : size;
        auto* memory = static_cast<char*>(LocalAlloc(LMEM_FIXED, bytes));
        if (!memory) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(memory, text.c_str(), length + 1);
        *reinterpret_cast<LPSTR*>(buffer) = memory;
        return length;
    }
    if (size < length + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text.c_str(), length + 1);
    return length;
}

HLOCAL WINAPI LocalAlloc(UINT flags, size_t bytes) {
    void* memory = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!memory) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return memory;
}

HLOCAL WINAPI LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}
