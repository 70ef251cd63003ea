// Registration files as Windows' registry editor and reg.exe write them:
// "REGEDIT4" (ANSI) and "Windows Registry Editor Version 5.00" (UTF-16LE).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pelmora/registry_store.h"
#include "win_types.h"

namespace pelmora::regfile {

struct Entry {
    enum class Kind { Key, DeleteKey, Value, DeleteValue };
    Kind kind = Kind::Key;
    std::string key;         // full key name as written in the file
    std::string value_name;  // "" is the default value
    DWORD type = 0;
    std::string data;  // as the registry stores it (strings in UTF-16LE)
    int line = 0;
};

// A full key name, "HKEY_LOCAL_MACHINE\\..." or the short "HKLM\\...", split
// into its root and the path below it. False for an unknown root.
PELMORA_API_CXX bool split_key_name(std::string_view full_name, registry::Root* root,
                                    std::string* path);

// The text of a file's bytes in UTF-8: UTF-16LE with its byte-order mark,
// UTF-8, or the ANSI code page for a REGEDIT4 file.
PELMORA_API_CXX std::string decode_file(std::string_view bytes);

// The most bytes a .reg file may hold.
constexpr size_t kMaxFileBytes = size_t{64} << 20;

// A .reg file's bytes: a regular file of at most kMaxFileBytes. Anything
// else (a folder, a pipe, a device, a larger file) is refused unread, with
// *error saying why in a sentence.
PELMORA_API_CXX bool read_file(const std::string& path, std::string* bytes, std::string* error);

// Parses a file's text; on failure *error says where and why.
PELMORA_API_CXX bool parse(std::string_view text, std::vector<Entry>* entries, std::string* error);

// Applies parsed entries in one transaction: all of them or none.
PELMORA_API_CXX LONG apply(const std::vector<Entry>& entries, std::string* error);

// Parses a file's bytes (as decode_file takes them) without keeping
// anything; on failure *error says where and why.
PELMORA_API_CXX bool check_file(std::string_view bytes, std::string* error);

// Parses and applies a file's bytes in one transaction, all of it or none,
// decoding one line and holding one entry at a time.
PELMORA_API_CXX LONG import_file(std::string_view bytes, std::string* error);

// The Version 5.00 text of a key and everything below it, in UTF-8 with CRLF
// line ends; encode_file makes the UTF-16LE bytes that reg.exe writes.
PELMORA_API_CXX LONG export_text(std::string_view full_name, std::string* text);
PELMORA_API_CXX std::string encode_file(std::string_view text);

}  // namespace pelmora::regfile
