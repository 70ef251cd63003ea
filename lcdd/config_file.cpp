/*
 * Works out which configuration file LCDd was started with from the process's own command line,
 * then lists the keys that one section of it holds and words a warning about those the driver does
 * not know. The functions share no state: the caller passes the path on to the key list, and that
 * list on to the warning. A file that cannot be opened gives no keys, and so no warning.
 */
#include "config_file.h"

#include <strings.h>

#include <fstream>

#include "pelmora/host.h"

namespace pelmora::lcdd {
namespace {

constexpr const char* kLcddDefaultConfig = "/etc/LCDd.conf";

// The \r is in the set because getline leaves it on lines that end in CRLF.
std::string trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

std::string lcdd_config_file() {
    std::string line = files::read_kernel_file("/proc/self/cmdline");
    std::vector<std::string> words;
    // The kernel ends each argument with a NUL, so stepping past it yields no empty last word,
    // while an empty argument keeps its place.
    for (size_t begin = 0; begin < line.size();) {
        size_t end = line.find('\0', begin);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(begin, end - begin));
        begin = end + 1;
    }
    std::string file = kLcddDefaultConfig;
    // Takes both "-c path" and "-cpath"; the last one wins, and a final "-c" with nothing after it
    // changes nothing.
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "-c" && i + 1 < words.size()) file = words[++i];
        else if (words[i].rfind("-c", 0) == 0 && words[i].size() > 2) file = words[i].substr(2);
    }
    return file;
}

std::vector<std::string> section_keys(const std::string& file, const std::string& section) {
    std::ifstream in(file);
    std::vector<std::string> keys;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t end = line.find(']');
            // A header without its ']' ends the current section; "[ Pelmora ]" matches "pelmora".
            inside = end != std::string::npos && strcasecmp(trimmed(line.substr(1, end - 1)).c_str(), section.c_str()) == 0;
            continue;
        }
        size_t equals = line.find('=');
        // "Size = 16x2" gives "Size"; a repeated key is listed each time.
        if (inside && equals != std::string::npos) keys.push_back(trimmed(line.substr(0, equals)));
    }
    return keys;
}

std::string unknown_keys_warning(const std::string& section, const std::vector<std::string>& keys,
                                 const std::vector<std::string>& known) {
    auto among = [](const std::vector<std::string>& names, const std::string& name) {
        for (const std::string& n : names)
            if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
        return false;
    };
    std::vector<std::string> unknown;
    // With "Foo" and "foo" both unknown, only the first spelling is named.
    for (const std::string& key : keys)
        if (!among(known, key) && !among(unknown, key)) unknown.push_back(key);
    if (unknown.empty()) return {};
    auto joined = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
        return text;
    };
    return "[" + section + "] has " + (unknown.size() == 1 ? "a key" : "keys") +
           " that the driver does not know, which it leaves alone: " + joined(unknown) + "; it knows " + joined(known);
}

}  // namespace pelmora::lcdd
