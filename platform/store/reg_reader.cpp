// Registration files read: a file's bytes taken in, decoded a line at a
// time, and cut into entries.
#include "reg_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "advapi32.h"
#include "pelmora/text.h"

namespace pelmora::regfile {
namespace {

// substr shortens the count when s is the shorter one, so a short s simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Takes off blanks and tabs only. A line's '\r' is LineReader's to remove, and text of nothing but
// blanks gives "".
std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// How the bytes are written, which is a separate matter from the header's version: parse_each
// decides by the header how string types in hex data are read.
enum class Encoding { Utf8, Utf16le, Ansi };

// A file's bytes after their byte-order mark, and how they are written.
struct Source {
    // A view, not a copy: the caller's bytes must outlive the Source and any LineReader made from
    // it.
    std::string_view bytes;
    Encoding encoding;
};

// A byte-order mark is looked at first and decides alone; without one, a file that begins with the
// version 4 header is ANSI and any other is taken as UTF-8. The marks are cut off here, since the
// header line would not compare equal with one in front of it.
Source source_of(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE)
        return {bytes.substr(2), Encoding::Utf16le};
    if (starts_with(bytes, "\xEF\xBB\xBF")) return {bytes.substr(3), Encoding::Utf8};
    if (starts_with(bytes, kVersion4)) return {bytes, Encoding::Ansi};
    return {bytes, Encoding::Utf8};
}

std::string decode(std::string_view bytes, Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf16le:
            return text::from_utf16(text::from_utf16le_bytes(bytes), CP_UTF8);
        case Encoding::Ansi:
            // Every code page keeps ASCII as it is: most lines need no converting.
            if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; })) break;
            return text::ansi_to_utf8(bytes);
        case Encoding::Utf8:
            break;
    }
    return std::string(bytes);
}

// The lines of a file one at a time in UTF-8, a line that a trailing
// backslash continues joined with the next (whose leading blanks go). Each
// line is decoded on its own, so that no copy of the whole file is made.
class LineReader {
public:
    explicit LineReader(Source source) : source_(source) {}
    // False at the end; *number is the line's first in the file.
    bool next(int* number, std::string* line) {
        // pos_ equal to the size is still a line, an empty one: "a\n" gives "a", then "", and only
        // then the end. Empty input gives one empty line.
        std::string_view bytes = source_.bytes;
        if (pos_ > bytes.size()) return false;
        line->clear();
        *number = read_ + 1;
        for (bool continued = false; pos_ <= bytes.size(); continued = true) {
            size_t end = line_end(pos_);
            std::string raw = decode(bytes.substr(pos_, end == std::string_view::npos ? end : end - pos_), source_.encoding);
            // One past the size marks the end, as the size itself would give one more empty line.
            pos_ = end == std::string_view::npos ? bytes.size() + 1 : end + newline_size();
            ++read_;
            // Removed before the look for a backslash, which in a file with CRLF line ends would
            // otherwise never be the last character.
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            std::string piece = continued ? trim(raw) : std::move(raw);
            bool continues = !piece.empty() && piece.back() == '\\';
            if (continues) piece.pop_back();
            *line += piece;
            if (!continues) break;
        }
        return true;
    }

private:
    // In bytes, as pos_ is: a UTF-16 newline is 0A 00.
    size_t newline_size() const { return source_.encoding == Encoding::Utf16le ? 2 : 1; }

    // Where the newline after pos begins, or npos.
    size_t line_end(size_t pos) const {
        std::string_view bytes = source_.bytes;
        if (source_.encoding != Encoding::Utf16le) return bytes.find('\n', pos);
        // Steps by whole units from pos, which stays even as lines end on unit boundaries. A byte
        // 0A that is half of another character, as in U+010A (0A 01), is thus not taken for a
        // newline.
        for (size_t p = pos; p + 1 < bytes.size(); p += 2)
            if (bytes[p] == '\n' && bytes[p + 1] == '\0') return p;
        return std::string_view::npos;
    }

    Source source_;
    // Byte offset of the next line in source_.bytes; beyond its size once the last line is read.
    size_t pos_ = 0;
    // Lines of the file read so far, each continued one counted.
    int read_ = 0;
};

// The terminating zero is part of the stored data: "ab" becomes the six bytes 61 00 62 00 00 00,
// and "" becomes two zero bytes.
std::string string_data(std::string_view utf8) {
    return text::utf16le_bytes(text::to_utf16(utf8, CP_UTF8) + u'\0');
}

// Reads a quoted string at s[pos] (pos at the opening quote).
bool read_quoted(std::string_view s, size_t& pos, std::string* out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    ++pos;
    out->clear();
    // On success pos is just past the closing quote, where the caller reads on. Running out of
    // text first means the quote was never closed.
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '"') return true;
        if (c == '\\' && pos < s.size()) c = s[pos++];
        *out += c;
    }
    return false;
}

// Each comma ends a byte of one or two digits: "a,ff" gives 0A FF. An empty place between commas
// is refused, but one comma at the end is allowed, and empty text gives no bytes. On false, *out
// may hold the bytes read so far.
bool parse_hex_bytes(std::string_view s, std::string* out) {
    out->clear();
    std::string digits;
    for (char c : s) {
        if (c == ' ' || c == '\t') continue;
        if (c == ',') {
            if (digits.empty()) return false;
            out->push_back(static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16)));
            digits.clear();
            continue;
        }
        if (!isxdigit(static_cast<unsigned char>(c)) || digits.size() == 2) return false;
        digits += c;
    }
    if (!digits.empty()) out->push_back(static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16)));
    return true;
}

// Expects s already trimmed and e->kind set to Value; only "-" changes the kind. The prefixes are
// compared in exact case. On false, *why is set and the caller adds the line number.
bool parse_data(std::string_view s, bool unicode_file, Entry* e, std::string* why) {
    if (s == "-") {
        e->kind = Entry::Kind::DeleteValue;
        return true;
    }
    if (!s.empty() && s[0] == '"') {
        size_t pos = 0;
        std::string value;
        // Only blanks may follow the closing quote, so text after it is refused with the same
        // message.
        if (!read_quoted(s, pos, &value) || !trim(s.substr(pos)).empty()) {
            *why = "a string value is not closed by a quotation mark";
            return false;
        }
        e->type = REG_SZ;
        e->data = string_data(value);
        return true;
    }
    if (starts_with(s, "dword:")) {
        std::string digits = trim(s.substr(6));
        // Checked before strtoul, which would accept a sign or a "0x" and stop quietly at a wrong
        // digit. Eight digits at most also keep the value within 32 bits.
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            *why = "a dword value needs one to eight hexadecimal digits";
            return false;
        }
        uint32_t v = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
        e->type = REG_DWORD;
        // The number's bytes as they lie in memory: on a little-endian machine dword:10 is 16,
        // stored as 10 00 00 00.
        e->data.assign(reinterpret_cast<const char*>(&v), 4);
        return true;
    }
    if (starts_with(s, "hex")) {
        size_t colon = s.find(':');
        DWORD type = REG_BINARY;
        if (colon == std::string_view::npos) {
            *why = "hexadecimal data needs a colon";
            return false;
        }
        std::string_view head = s.substr(0, colon);
        if (head != "hex") {
            // Six characters is the shortest form with a type, "hex(7)"; "hex()" falls short of
            // it.
            if (head.size() < 6 || head.substr(0, 4) != "hex(" || head.back() != ')') {
                *why = "unknown data type " + std::string(head);
                return false;
            }
            // Drops "hex(" and ")", five characters together: "hex(7)" leaves "7". The type is
            // itself hexadecimal, so hex(b) is type 11.
            std::string t(head.substr(4, head.size() - 5));
            if (t.empty() || t.size() > 8 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                *why = "unknown data type " + std::string(head);
                return false;
            }
            type = static_cast<DWORD>(std::strtoul(t.c_str(), nullptr, 16));
        }
        if (!parse_hex_bytes(s.substr(colon + 1), &e->data)) {
            *why = "hexadecimal data must be bytes of two digits separated by commas";
            return false;
        }
        // Types without a name here are kept as their number. Unlike a quoted string, hex data
        // gets no terminating zero added.
        e->type = type;
        // REGEDIT4 files give string types in the ANSI code page; the store
        // keeps them as Windows does, in UTF-16.
        if (!unicode_file && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ))
            e->data = text::utf16le_bytes(text::to_utf16(e->data, CP_ACP));
        return true;
    }
    *why = "unknown value data";
    return false;
}

}  // namespace

// "HKLM\SOFTWARE\X" gives the root and "SOFTWARE\X"; a root alone gives an empty path. When the
// root is unknown, *path is left as it was.
bool split_key_name(std::string_view full_name, registry::Root* root, std::string* path) {
    size_t slash = full_name.find('\\');
    if (!registry::root_by_name(full_name.substr(0, slash), root)) return false;
    *path = slash == std::string_view::npos ? "" : std::string(full_name.substr(slash + 1));
    return true;
}

// The whole file as UTF-8 without its byte-order mark, which is the form parse expects.
std::string decode_file(std::string_view bytes) {
    Source source = source_of(bytes);
    return decode(source.bytes, source.encoding);
}

namespace {

// The entries of source, as read_entries gives them.
bool parse_each(Source source, const std::function<bool(Entry&)>& take, std::string* error) {
    LineReader lines(source);
    int line_no = 0;
    std::string raw;
    bool found = false;
    while (!found && lines.next(&line_no, &raw)) found = !trim(raw).empty();
    if (!found) {
        *error = "the file is empty";
        return false;
    }
    std::string header = trim(raw);
    // Judged by the header, not the encoding: a version 4 file that carries a UTF-8 mark is
    // decoded as UTF-8, yet its hex strings are still read as ANSI.
    bool unicode_file = header == kVersion5;
    if (!unicode_file && header != kVersion4) {
        *error = "line " + std::to_string(line_no) + ": not a registration file (it must begin with \"" +
                 std::string(kVersion5) + "\" or \"" + std::string(kVersion4) + "\")";
        return false;
    }
    std::string current_key;
    while (lines.next(&line_no, &raw)) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == ';') continue;
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(line_no) + ": " + why;
            return false;
        };
        Entry e;
        e.line = line_no;
        if (line[0] == '[') {
            // Only the last character counts, so a key name may itself contain "]". A lone "["
            // fails here, which keeps the size below from going under zero.
            if (line.back() != ']') return fail("a key name must end with ]");
            std::string name = line.substr(1, line.size() - 2);
            if (!name.empty() && name[0] == '-') {
                e.kind = Entry::Kind::DeleteKey;
                name.erase(0, 1);
            }
            registry::Root root;
            std::string rest;
            // Applier::apply splits the name again without looking at the result, so a name of no
            // known root has to be stopped here.
            if (!split_key_name(name, &root, &rest)) return fail("unknown root key in " + name);
            e.key = name;
            // A deleted key takes no values: emptied here, it makes a value line after [-KEY] an
            // error rather than a change to the key before it.
            current_key = e.kind == Entry::Kind::Key ? name : "";
            // When take refuses, *error is not written here; import_file relies on the applier
            // having filled it.
            if (!take(e)) return false;
            continue;
        }
        if (current_key.empty()) return fail("a value stands outside any key");
        e.kind = Entry::Kind::Value;
        e.key = current_key;
        size_t p = 0;
        // "@" leaves the value name empty, which is the key's default value.
        if (line[0] == '@') {
            p = 1;
        } else if (!read_quoted(line, p, &e.value_name)) {
            return fail("a value name must be quoted");
        }
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        if (p >= line.size() || line[p] != '=') return fail("a value name must be followed by =");
        std::string why;
        // For "a"="b", p stands at 3, on the equals sign, and the data begins at 4.
        if (!parse_data(trim(std::string_view(line).substr(p + 1)), unicode_file, &e, &why)) return fail(why);
        if (!take(e)) return false;
    }
    return true;
}

}  // namespace

// For text already decoded: no byte-order mark is looked for. Entries are added to what the vector
// holds, and those before a faulty line stay in it.
bool parse(std::string_view text, std::vector<Entry>* entries, std::string* error) {
    return parse_each(
        {text, Encoding::Utf8},
        [&](Entry& e) {
            entries->push_back(std::move(e));
            return true;
        },
        error);
}

// Entries are handed over as they are read, so take may have seen many before a later line fails.
// import_file therefore applies them inside a transaction and commits only when this returns true.
bool read_entries(std::string_view bytes, const std::function<bool(Entry&)>& take, std::string* error) {
    return parse_each(source_of(bytes), take, error);
}

// Checks the form and the root names only; the store's keys are neither opened nor changed.
bool check_file(std::string_view bytes, std::string* error) {
    return read_entries(bytes, [](Entry&) { return true; }, error);
}

namespace {

std::string too_large(const std::string& path) {
    return path + " is larger than " + std::to_string(kMaxFileBytes >> 20) + " MB, more than a .reg file may hold.";
}

}  // namespace

bool read_file(const std::string& path, std::string* bytes, std::string* error) {
    // Opened without waiting: a pipe or a device named as the file is refused, never waited on.
    bytes->clear();
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = "Cannot open " + path + " for reading: " + std::strerror(errno) + ".";
        return false;
    }
    struct stat st;
    bool ok = false;
    // Asked of the open descriptor, not the path, so that what is checked is the very file that is
    // read.
    if (fstat(fd, &st) != 0) {
        *error = "Cannot read " + path + ": " + std::strerror(errno) + ".";
    } else if (!S_ISREG(st.st_mode)) {
        const char* kind = S_ISDIR(st.st_mode) ? "folder" : S_ISFIFO(st.st_mode) ? "pipe" : "device";
        *error = path + " is a " + kind + ", not a .reg file.";
    } else if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        *error = too_large(path);
    } else {
        ok = true;
    }
    // Read to one byte past the size, and on to one past the limit: a file
    // that grew meanwhile is caught too.
    bytes->assign(ok ? static_cast<size_t>(st.st_size) + 1 : 0, '\0');
    size_t got = 0;
    while (ok && got <= kMaxFileBytes) {
        // The cap at one byte past the limit leaves at least one byte to ask for, as got is at
        // most the limit here. A file that reaches that byte ends the loop and is refused below.
        if (got == bytes->size()) bytes->resize(std::min<size_t>(got + 65536, kMaxFileBytes + 1));
        // For a file of 10 bytes the buffer has 11: the first read can bring all 10, and the next
        // asks for one more and gets 0, the end, without the buffer growing.
        ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "Cannot read " + path + ": " + std::strerror(errno) + ".";
            ok = false;
        }
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (ok && got > kMaxFileBytes) {
        *error = too_large(path);
        ok = false;
    }
    // Cuts the spare bytes off, or leaves nothing after a failure, so no half-read file reaches
    // the caller.
    bytes->resize(ok ? got : 0);
    return ok;
}

}  // namespace pelmora::regfile
