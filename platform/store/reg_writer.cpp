// Registration files written: a key and everything below it, as Windows'
// registry editor writes them.
#include <cstdio>
#include <cstring>

#include "advapi32.h"
#include "pelmora/text.h"
#include "reg_reader.h"

namespace pelmora::regfile {
namespace {

std::string hex_list(std::string_view prefix, std::string_view data) {
    std::string out(prefix);
    size_t line_length = out.size();
    char byte[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<uint8_t>(data[i]));
        bool last = i + 1 == data.size();
        // The editor breaks lines so that none runs past 80 columns.
        if (line_length + 3 > 78 && !last) {
            out += "\\\r\n  ";
            line_length = 2;
        }
        out += byte;
        line_length += 2;
        if (!last) {
            out += ',';
            ++line_length;
        }
    }
    return out;
}

std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string value_line(const registry::Value& v) {
    std::string name = v.name.empty() ? "@" : "\"" + escape(v.name) + "\"";
    if (v.type == REG_SZ) {
        std::u16string s = text::from_utf16le_bytes(v.data);
        bool plain = v.data.size() % 2 == 0 && !s.empty() && s.back() == u'\0' &&
                     s.find(u'\0') == s.size() - 1;
        if (plain) {
            s.pop_back();
            return name + "=\"" + escape(text::from_utf16(s, CP_UTF8)) + "\"";
        }
    }
    if (v.type == REG_DWORD && v.data.size() == 4) {
        uint32_t d;
        std::memcpy(&d, v.data.data(), 4);
        char buf[32];
        std::snprintf(buf, sizeof buf, "=dword:%08x", d);
        return name + buf;
    }
    if (v.type == REG_BINARY) return hex_list(name + "=hex:", v.data);
    char head[32];
    std::snprintf(head, sizeof head, "=hex(%x):", v.type);
    return hex_list(name + head, v.data);
}

// One key's section: its name and its values.
LONG export_key(const registry::Key& key, std::string_view full_name, std::string_view below,
                std::string* out) {
    std::vector<registry::Value> values;
    LONG status = registry::list_values(key, &values);
    if (status != ERROR_SUCCESS) return status;
    out->append("[").append(full_name);
    if (!below.empty()) out->append("\\").append(below);
    out->append("]\r\n");
    for (const auto& v : values) *out += value_line(v) + "\r\n";
    *out += "\r\n";
    return ERROR_SUCCESS;
}

}  // namespace

LONG export_text(std::string_view full_name, std::string* text) {
    registry::Root root;
    std::string path;
    if (!split_key_name(full_name, &root, &path)) return ERROR_FILE_NOT_FOUND;
    registry::Key base, key;
    LONG status = registry::root_key(root, &base);
    if (status == ERROR_SUCCESS) status = registry::open_key(base, path, &key);
    if (status != ERROR_SUCCESS) return status;
    std::string name;
    status = registry::key_full_name(key, &name);
    if (status != ERROR_SUCCESS) return status;
    // The classes view is exported under the name it was asked by.
    if (root == registry::Root::ClassesRoot) {
        registry::Key classes;
        registry::root_key(registry::Root::ClassesRoot, &classes);
        std::string classes_name;
        registry::key_full_name(classes, &classes_name);
        name = registry::root_name(registry::Root::ClassesRoot) + name.substr(classes_name.size());
    }
    *text = std::string(kVersion5) + "\r\n\r\n";
    LONG failed = ERROR_SUCCESS;
    status = registry::walk_tree(key, [&](const registry::WalkStep& step) {
        failed = export_key(step.key, name, step.path, text);
        return failed == ERROR_SUCCESS;
    });
    return failed != ERROR_SUCCESS ? failed : status;
}

std::string encode_file(std::string_view text) {
    return "\xFF\xFE" + text::utf16le_bytes(text::to_utf16(text, CP_UTF8));
}

}  // namespace pelmora::regfile
