// The code page functions, on the platform's text conversions.
#include <cstring>
#include <string>

#include "kernel32.h"
#include "pelmora/text.h"

using pelmora::text::is_supported_code_page;

UINT WINAPI GetACP(void) { return pelmora::text::ansi_code_page(); }

int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int multi_byte_size,
                               LPWSTR wide, int wide_size) {
    if (!multi_byte || multi_byte_size == 0 || wide_size < 0 || multi_byte_size < -1 ||
        (wide_size > 0 && !wide) || !is_supported_code_page(code_page)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (code_page == CP_UTF8 && (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t length = multi_byte_size == -1 ? std::strlen(multi_byte) + 1 : multi_byte_size;
    std::string_view input(multi_byte, length);
    if (code_page == CP_UTF8 && (flags & MB_ERR_INVALID_CHARS) && !pelmora::text::utf16_length(input)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    std::u16string converted = pelmora::text::to_utf16(input, code_page);
    if (wide_size == 0) return static_cast<int>(converted.size());
    if (converted.size() > static_cast<size_t>(wide_size)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(wide, converted.data(), converted.size() * sizeof(WCHAR));
    return static_cast<int>(converted.size());
}

int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_size,
                               LPSTR multi_byte, int multi_byte_size, LPCSTR default_char,
                               LPBOOL used_default_char) {
    (void)flags;
    if (!wide || wide_size == 0 || multi_byte_size < 0 || wide_size < -1 ||
        (multi_byte_size > 0 && !multi_byte) || !is_supported_code_page(code_page) ||
        (code_page == CP_UTF8 && (default_char || used_default_char))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length = wide_size;
    if (wide_size == -1) {
        length = 0;
        while (wide[length]) ++length;
        ++length;
    }
    std::u16string_view input(wide, length);
    std::string converted = pelmora::text::from_utf16(input, code_page);
    if (code_page != CP_UTF8) {
        // Mark and replace what the code page cannot hold.
        std::u16string round_trip = pelmora::text::to_utf16(converted, code_page);
        bool used = false;
        for (size_t i = 0; i < input.size() && i < round_trip.size(); ++i) {
            if (round_trip[i] != input[i]) {
                used = true;
                if (default_char) converted[i] = *default_char;
            }
        }
        if (used_default_char) *used_default_char = used ? TRUE : FALSE;
    }
    if (multi_byte_size == 0) return static_cast<int>(converted.size());
    if (converted.size() > static_cast<size_t>(multi_byte_size)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(multi_byte, converted.data(), converted.size());
    return static_cast<int>(converted.size());
}
