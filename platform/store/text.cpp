// Code pages: UTF-8, and the single-byte Windows code pages 1250 and 1252,
// whose tables are taken from iconv once per process, at the first byte
// beyond ASCII: most texts have none, and iconv loads modules of its own.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "kernel32.h"
#include "pelmora/registry_store.h"
#include "pelmora/text.h"
#include "pelmora/utf8.h"

namespace pelmora::text {
namespace {

// Converts text between UTF-8, the single-byte code pages and UTF-16, and folds names for
// comparison without case. UTF-16 is the middle form: ansi_to_utf8 and utf8_to_ansi both pass
// through to_utf16 and from_utf16, which turn CP_ACP into a real page by asking ansi_code_page.
// That answer comes from the registry and is kept in an atomic until it is reset. The code page
// tables are shared by all threads, each built once on demand and only read afterwards. UTF-8 is
// decoded in one place, next_utf8, whose callers either accept its replacement character or, in
// utf16_length, give up.
struct SingleByteTable {
    std::array<char16_t, 256> to_unicode{};
    std::unordered_map<char16_t, uint8_t> from_unicode;
};

// Windows maps the few bytes a code page leaves undefined to the C1 control
// with the same number; iconv refuses them, so they are filled in here.
SingleByteTable build_table(const char* iconv_name) {
    SingleByteTable table;
    iconv_t cd = iconv_open("UTF-16LE", iconv_name);
    for (int byte = 0; byte < 256; ++byte) {
        // The fallback is the byte's own number. It also fills the whole table if iconv cannot be
        // opened, so a table is complete in any case.
        char16_t unit = static_cast<char16_t>(byte);
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            char in = static_cast<char>(byte);
            char out[4];
            char* in_ptr = &in;
            char* out_ptr = out;
            size_t in_left = 1, out_left = sizeof out;
            // Puts the converter back in its initial state, so a byte refused before cannot affect
            // this one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // Of the four bytes of room two must be left, meaning that exactly one UTF-16 unit was
            // written.
            if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1) &&
                out_left == 2) {
                // The low byte comes first: 9E in code page 1250 gives 7E 01, which joins to
                // 0x017E, ž.
                unit = static_cast<char16_t>(static_cast<uint8_t>(out[0]) |
                                             static_cast<uint8_t>(out[1]) << 8);
            }
        }
        table.to_unicode[byte] = unit;
        // emplace keeps an entry that is already there, so if two bytes gave the same unit, the
        // lower byte would be the one written back.
        table.from_unicode.emplace(unit, static_cast<uint8_t>(byte));
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return table;
}

struct SingleBytePage {
    unsigned number;
    const char* iconv_name;
};
// A page added here must agree with ASCII below 0x80, because the conversions handle those bytes
// without looking at the table.
constexpr SingleBytePage kSingleBytePages[] = {{1250, "CP1250"}, {1252, "CP1252"}};
constexpr size_t kPageCount = std::size(kSingleBytePages);

// The table stays valid for the life of the process; a page that is not listed gives null. Each
// page has its own flag, so using one does not build the other, and threads that arrive together
// wait for a single build.
const SingleByteTable* single_byte_table(unsigned code_page) {
    static std::once_flag built[kPageCount];
    static SingleByteTable tables[kPageCount];
    for (size_t i = 0; i < kPageCount; ++i) {
        if (kSingleBytePages[i].number != code_page) continue;
        std::call_once(built[i], [i] { tables[i] = build_table(kSingleBytePages[i].iconv_name); });
        return &tables[i];
    }
    return nullptr;
}

// Kept apart from single_byte_table so that asking about a page does not build its table.
bool is_single_byte(unsigned code_page) {
    for (const SingleBytePage& page : kSingleBytePages)
        if (page.number == code_page) return true;
    return false;
}

std::atomic<unsigned> cached_acp{0};

// Decodes one UTF-8 sequence at pos; malformed input gives U+FFFD and one byte.
char32_t next_utf8(std::string_view s, size_t& pos, bool* valid) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    // The caller must ensure that pos is inside the text, as this byte is read unchecked.
    uint8_t b0 = byte(pos);
    // The lead byte gives the length. A continuation byte, or F8 and above, cannot begin a
    // sequence and gives 0.
    size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3
                             : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    char32_t cp = len == 1 ? b0 : len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
    bool ok = len != 0 && pos + len <= s.size();
    // Each further byte adds six bits: for C4 9B the lead leaves 4, and 4 << 6 | 0x1B is 0x11B, ě.
    for (size_t i = 1; ok && i < len; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) ok = false;
        else cp = cp << 6 | (byte(pos + i) & 0x3F);
    }
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses a longer form than needed, surrogates and values past the end of Unicode. C0 80, for
    // example, decodes to 0, below the 0x80 that two bytes must reach.
    if (ok && (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (valid) *valid = ok;
    // Moving by one byte lets decoding resume at the next possible lead. A sequence cut short, E2
    // 82 at the end of the text, thus gives two replacement characters.
    if (!ok) {
        pos += 1;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

}  // namespace

unsigned ansi_code_page() {
    // Relaxed order is enough, since no other data is published through this number. Threads that
    // find 0 together each read the registry for themselves.
    unsigned acp = cached_acp.load(std::memory_order_relaxed);
    if (acp != 0) return acp;
    // Stands when the registry value cannot be read.
    acp = 1250;
    std::string value;
    if (registry::read_string_value(registry::Root::LocalMachine,
                                    "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP",
                                    &value) == ERROR_SUCCESS) {
        unsigned wanted = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        // UTF-8 can be converted but is not accepted as the ANSI page.
        if (is_supported_code_page(wanted) && wanted != CP_UTF8) acp = wanted;
    }
    cached_acp.store(acp, std::memory_order_relaxed);
    return acp;
}

void reset_ansi_code_page() { cached_acp.store(0); }

bool is_supported_code_page(unsigned code_page) {
    return code_page == CP_ACP || code_page == CP_UTF8 || is_single_byte(code_page);
}

std::u16string to_utf16(std::string_view bytes, unsigned code_page) {
    if (code_page == CP_ACP) code_page = ansi_code_page();
    std::u16string out;
    out.reserve(bytes.size());
    if (code_page == CP_UTF8) {
        for (size_t pos = 0; pos < bytes.size();) {
            char32_t cp = next_utf8(bytes, pos, nullptr);
            // Beyond 0xFFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose
            // upper bits 0x3D give D83D and whose lower ten, 0x200, give DE00.
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out += static_cast<char16_t>(0xD800 | (cp >> 10));
                out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
            } else {
                out += static_cast<char16_t>(cp);
            }
        }
        return out;
    }
    // An unsupported page gives empty text with no error, so callers that must tell the two apart
    // ask is_supported_code_page first.
    if (!is_single_byte(code_page)) return out;
    const SingleByteTable* table = nullptr;
    for (char c : bytes) {
        auto byte = static_cast<uint8_t>(c);
        if (byte < 0x80) {  // ASCII, in both code pages
            out += static_cast<char16_t>(byte);
            continue;
        }
        if (!table) table = single_byte_table(code_page);
        out += table->to_unicode[byte];
    }
    return out;
}

std::string from_utf16(std::u16string_view text, unsigned code_page) {
    if (code_page == CP_ACP) code_page = ansi_code_page();
    std::string out;
    out.reserve(text.size());
    if (code_page == CP_UTF8) {
        for (size_t i = 0; i < text.size(); ++i) {
            char32_t cp = text[i];
            // A high surrogate counts only with a low one right after it; either half alone
            // becomes U+FFFD, so the UTF-8 written never holds a surrogate.
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            append_utf8(out, cp);
        }
        return out;
    }
    if (!is_single_byte(code_page)) return out;
    const SingleByteTable* table = nullptr;
    for (char16_t unit : text) {
        if (unit < 0x80) {
            out += static_cast<char>(unit);
            continue;
        }
        if (!table) table = single_byte_table(code_page);
        auto it = table->from_unicode.find(unit);
        // What the page lacks becomes a question mark. Units are looked up one by one, so a
        // surrogate pair gives two.
        out += it != table->from_unicode.end() ? static_cast<char>(it->second) : '?';
    }
    return out;
}

std::string ansi_to_utf8(std::string_view ansi) { return from_utf16(to_utf16(ansi, CP_ACP), CP_UTF8); }
// Malformed UTF-8 reaches the second step as U+FFFD, which neither page has, and so ends as a
// question mark.
std::string utf8_to_ansi(std::string_view utf8) { return from_utf16(to_utf16(utf8, CP_UTF8), CP_ACP); }

// Counts without building the converted text. Malformed input gives no length at all, unlike
// to_utf16, which replaces it.
std::optional<size_t> utf16_length(std::string_view utf8) {
    size_t units = 0;
    for (size_t pos = 0; pos < utf8.size();) {
        bool valid = true;
        units += next_utf8(utf8, pos, &valid) >= 0x10000 ? 2 : 1;
        if (!valid) return std::nullopt;
    }
    return units;
}

std::string fold_case(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        uint8_t b = static_cast<uint8_t>(utf8[pos]);
        if (b < 0x80) {  // the common case, without the locale
            out += static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b);
            ++pos;
            continue;
        }
        // Malformed bytes fold to U+FFFD, so names that differ only in such bytes fold alike.
        char32_t cp = next_utf8(utf8, pos, nullptr);
        // Loaded at the first name beyond ASCII.
        static locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        // If the locale cannot be loaded, letters beyond ASCII keep their case and match only when
        // written the same.
        if (utf8_locale) cp = static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8_locale));
        append_utf8(out, cp);
    }
    return out;
}

// Writes the low byte first whatever the machine's own order, and adds neither a byte order mark
// nor a terminator.
std::string utf16le_bytes(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

std::u16string from_utf16le_bytes(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    // An odd last byte is dropped: five bytes give two units.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                     static_cast<uint8_t>(bytes[i + 1]) << 8);
    return out;
}

}  // namespace pelmora::text
