// Text at the platform's edges: the host speaks UTF-8, the system speaks its
// ANSI code page, and the registry keeps strings as Windows does, in UTF-16LE.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel32.h"

namespace pelmora::text {

// The ANSI code page of the emulated PC (1250 unless the PC says otherwise).
PELMORA_API_CXX unsigned ansi_code_page();
// Forgets the cached code page, so the next conversion reads the PC again.
PELMORA_API_CXX void reset_ansi_code_page();

PELMORA_API_CXX bool is_supported_code_page(unsigned code_page);

// Code page 0 means the ANSI code page. Characters a code page cannot hold
// become '?', as Windows' default character.
PELMORA_API_CXX std::u16string to_utf16(std::string_view bytes, unsigned code_page);
PELMORA_API_CXX std::string from_utf16(std::u16string_view text, unsigned code_page);

PELMORA_API_CXX std::string ansi_to_utf8(std::string_view ansi);
PELMORA_API_CXX std::string utf8_to_ansi(std::string_view utf8);

// The length of UTF-8 text in UTF-16 units, as Windows measures names;
// nullopt when it is not valid UTF-8.
PELMORA_API_CXX std::optional<size_t> utf16_length(std::string_view utf8);

// Case folding as the registry compares names: upper case, whole Unicode.
PELMORA_API_CXX std::string fold_case(std::string_view utf8);

// UTF-16LE byte blobs, as string values are stored.
PELMORA_API_CXX std::string utf16le_bytes(std::u16string_view text);
PELMORA_API_CXX std::u16string from_utf16le_bytes(std::string_view bytes);

}  // namespace pelmora::text
