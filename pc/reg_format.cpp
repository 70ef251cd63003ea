#include "reg_format.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "advapi32.h"
#include "pelmora/text.h"

namespace pelmora::pccli {
namespace {

struct TypeName {
    DWORD type;
    const char* name;
};
constexpr TypeName kTypes[] = {
    {REG_NONE, "REG_NONE"},
    {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},
    {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},
    {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_RESOURCE_LIST, "REG_RESOURCE_LIST"},
    {REG_FULL_RESOURCE_DESCRIPTOR, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {REG_RESOURCE_REQUIREMENTS_LIST, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {REG_QWORD, "REG_QWORD"},
};

std::string utf8_of(const std::string& utf16le) {
    return text::from_utf16(text::from_utf16le_bytes(utf16le), CP_UTF8);
}

std::string hex_bytes(const std::string& data) {
    std::string out;
    char byte[3];
    for (unsigned char c : data) {
        std::snprintf(byte, sizeof byte, "%02X", c);
        out += byte;
    }
    return out;
}

}  // namespace

std::string type_name(DWORD type) {
    for (const auto& t : kTypes)
        if (t.type == type) return t.name;
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%x", type);
    return buf;
}

bool type_from_name(const std::string& name, DWORD* type) {
    for (const auto& t : kTypes) {
        if (strcasecmp(name.c_str(), t.name) == 0) {
            *type = t.type;
            return true;
        }
    }
    return false;
}

std::string format_data(DWORD type, const std::string& data) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            std::string s = utf8_of(data);
            if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
            return s;
        }
        case REG_MULTI_SZ: {
            std::string s = utf8_of(data);
            while (!s.empty() && s.back() == '\0') s.pop_back();
            std::string out;
            for (char c : s) out += c == '\0' ? std::string("\\0") : std::string(1, c);
            return out;
        }
        case REG_DWORD:
            if (data.size() == 4) {
                uint32_t v;
                std::memcpy(&v, data.data(), 4);
                char buf[16];
                std::snprintf(buf, sizeof buf, "0x%x", v);
                return buf;
            }
            break;
        case REG_QWORD:
            if (data.size() == 8) {
                uint64_t v;
                std::memcpy(&v, data.data(), 8);
                char buf[24];
                std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
                return buf;
            }
            break;
        default:
            break;
    }
    return hex_bytes(data);
}

bool parse_data(DWORD type, const std::string& text, const std::string& separator,
                std::string* data, std::string* error) {
    auto utf16 = [](const std::string& s) { return text::utf16le_bytes(text::to_utf16(s, CP_UTF8)); };
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            *data = utf16(text) + std::string(2, '\0');
            return true;
        case REG_MULTI_SZ: {
            std::string joined;
            size_t pos = 0;
            std::string sep = separator.empty() ? "\\0" : separator;
            while (!text.empty()) {
                size_t end = text.find(sep, pos);
                std::string item = text.substr(pos, end == std::string::npos ? end : end - pos);
                if (item.empty()) {
                    *error = "ERROR: Invalid syntax. An empty string cannot stand in REG_MULTI_SZ data.";
                    return false;
                }
                joined += utf16(item) + std::string(2, '\0');
                if (end == std::string::npos) break;
                pos = end + sep.size();
            }
            *data = joined + std::string(2, '\0');
            return true;
        }
        case REG_DWORD:
        case REG_QWORD: {
            char* end = nullptr;
            errno = 0;
            unsigned long long v = std::strtoull(text.c_str(), &end, 0);
            bool fits = type == REG_QWORD || v <= 0xFFFFFFFFULL;
            if (text.empty() || *end || errno == ERANGE || !fits || text[0] == '-') {
                *error = "ERROR: Invalid syntax. Specify valid numeric value for '/d'.";
                return false;
            }
            if (type == REG_DWORD) {
                uint32_t d = static_cast<uint32_t>(v);
                data->assign(reinterpret_cast<const char*>(&d), 4);
            } else {
                uint64_t q = v;
                data->assign(reinterpret_cast<const char*>(&q), 8);
            }
            return true;
        }
        default: {
            if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                *error = "ERROR: Invalid syntax. Specify valid hexadecimal data for '/d'.";
                return false;
            }
            data->clear();
            for (size_t i = 0; i < text.size(); i += 2)
                data->push_back(static_cast<char>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
            return true;
        }
    }
}

}  // namespace pelmora::pccli
