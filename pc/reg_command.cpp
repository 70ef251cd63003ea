// reg: query, add, delete, import and export, as Windows' reg.exe does them.
#include <strings.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

#include "advapi32.h"
#include "commands.h"
#include "pelmora/text.h"
#include "pelmora/reg_file.h"
#include "pelmora/registry_store.h"
#include "port_client/system_text.h"
#include "reg_format.h"
#include "win_errors.h"

namespace pelmora::pccli {
namespace {

constexpr const char* kDone = "The operation completed successfully.";
constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";

struct Options {
    std::vector<std::string> positional;
    std::optional<std::string> value;  // /v NAME, or "" for /ve
    bool all_values = false;           // /va
    bool recursive = false;            // /s (query)
    bool force = false;                // /f, /y
    std::optional<std::string> type;
    std::optional<std::string> data;
    std::string separator;
    std::string error;
};

bool is_switch(const std::string& word, const char* name) {
    return !word.empty() && (word[0] == '/' || word[0] == '-') && strcasecmp(word.c_str() + 1, name) == 0;
}

Options parse_options(const Args& args, bool s_takes_separator) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        auto next = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                o.error = w + " needs a value.";
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string v;
        // A word is a switch only when it names one: paths begin with '/' too.
        if (is_switch(w, "v")) { if (next(&v)) o.value = v; }
        else if (is_switch(w, "ve")) o.value = "";
        else if (is_switch(w, "va")) o.all_values = true;
        else if (is_switch(w, "s") && s_takes_separator) { if (next(&v)) o.separator = v; }
        else if (is_switch(w, "s")) o.recursive = true;
        else if (is_switch(w, "f") || is_switch(w, "y")) o.force = true;
        else if (is_switch(w, "t")) { if (next(&v)) o.type = v; }
        else if (is_switch(w, "d")) { if (next(&v)) o.data = v; }
        else o.positional.push_back(w);
        if (!o.error.empty()) break;
    }
    return o;
}

int fail(const std::string& message) {
    std::cerr << message << "\n";
    return 1;
}

// Wrong words: reg.exe's first line, then the command's usage.
int invalid_syntax(const std::string& why = "") {
    std::cerr << "ERROR: Invalid syntax." << (why.empty() ? "" : " " + why) << "\n";
    return kBadUsage;
}

// Opens KEY as reg.exe names it; *shown is the name it prints.
LONG open_named(const std::string& name, registry::Key* key, std::string* shown, bool create = false) {
    registry::Root root;
    std::string path;
    if (!regfile::split_key_name(name, &root, &path)) return ERROR_BADKEY;
    registry::Key base;
    LONG status = registry::root_key(root, &base);
    if (status != ERROR_SUCCESS) return status;
    status = create ? registry::create_key(base, path, key) : registry::open_key(base, path, key);
    if (status != ERROR_SUCCESS) return status;
    std::string stored;
    status = registry::key_full_name(*key, &stored);
    if (status != ERROR_SUCCESS) return status;
    // The case of each part as stored, under the root the user named.
    std::string base_name;
    registry::key_full_name(base, &base_name);
    *shown = registry::root_name(root) + stored.substr(base_name.size());
    return ERROR_SUCCESS;
}

int report(LONG status) {
    if (status == ERROR_BADKEY) return fail("ERROR: Invalid key name.");
    if (status == ERROR_FILE_NOT_FOUND) return fail(kNotFound);
    if (status == ERROR_ACCESS_DENIED) return fail("ERROR: Access is denied.");
    if (status == ERROR_INVALID_PARAMETER) return fail("ERROR: " + port_client::system_text(status));
    return fail("ERROR: The registry store failed (error " + std::to_string(status) + ").");
}

void print_value(std::ostream& out, const registry::Value& v) {
    out << "    " << (v.name.empty() ? "(Default)" : v.name) << "    " << type_name(v.type)
              << "    " << format_data(v.type, v.data) << "\n";
}

// One key's part of the answer: its name, the values asked for, and in a
// query without /s the names of its subkeys.
LONG query_key(std::ostream& out, const registry::Key& key, const std::string& shown, bool recursive,
               const std::optional<std::string>& only, int* matches) {
    std::vector<registry::Value> values;
    std::vector<std::string> subkeys;
    LONG status = registry::list_values(key, &values);
    if (status == ERROR_SUCCESS && !recursive) status = registry::list_subkeys(key, &subkeys);
    if (status != ERROR_SUCCESS) return status;
    bool printed_name = false;
    auto name_once = [&] {
        if (!printed_name) out << shown << "\n";
        printed_name = true;
    };
    if (!only) name_once();
    for (const auto& v : values) {
        if (only && text::fold_case(v.name) != text::fold_case(*only)) continue;
        name_once();
        print_value(out, v);
        ++*matches;
    }
    if (only && only->empty() && !recursive && *matches == 0) {
        name_once();
        out << "    (Default)    REG_SZ    (value not set)\n";
        ++*matches;
    }
    if (printed_name) out << "\n";
    if (!only)
        for (const auto& sub : subkeys) out << shown << "\\" << sub << "\n";
    return ERROR_SUCCESS;
}

int query(const Args& args) {
    Options o = parse_options(args, false);
    if (!o.error.empty()) return invalid_syntax(o.error);
    if (o.positional.size() != 1) return invalid_syntax();
    registry::Key key;
    std::string shown;
    LONG status = open_named(o.positional[0], &key, &shown);
    if (status != ERROR_SUCCESS) return report(status);
    // Printed only once the whole answer is known, as reg.exe does.
    std::ostringstream out;
    out << "\n";
    int matches = 0;
    if (o.recursive) {
        LONG failed = ERROR_SUCCESS;
        status = registry::walk_tree(key, [&](const registry::WalkStep& step) {
            std::string name = step.path.empty() ? shown : shown + "\\" + std::string(step.path);
            failed = query_key(out, step.key, name, true, o.value, &matches);
            return failed == ERROR_SUCCESS;
        });
        if (failed != ERROR_SUCCESS) status = failed;
    } else {
        status = query_key(out, key, shown, false, o.value, &matches);
    }
    if (status != ERROR_SUCCESS) return report(status);
    if (o.value && matches == 0) return fail(kNotFound);
    if (o.value && o.recursive) out << "End of search: " << matches << " match(es) found.\n";
    std::cout << out.view();
    return 0;
}

int add(const Args& args) {
    Options o = parse_options(args, true);
    if (!o.error.empty()) return invalid_syntax(o.error);
    if (o.positional.size() != 1) return invalid_syntax();
    DWORD type = REG_SZ;
    if (o.type && !type_from_name(*o.type, &type)) return fail("ERROR: Invalid syntax. Unknown type " + *o.type + ".");
    std::string data;
    std::string error;
    // Data given without a value name is checked all the same: refused, it
    // is never taken for done.
    if ((o.value || o.type || o.data) && !parse_data(type, o.data.value_or(""), o.separator, &data, &error))
        return fail(error);
    registry::Key key;
    std::string shown;
    if (o.value) {
        // An existing value is overwritten only when the user agrees.
        LONG found = open_named(o.positional[0], &key, &shown);
        if (found == ERROR_SUCCESS && registry::query_value(key, *o.value, nullptr, nullptr) == ERROR_SUCCESS &&
            !o.force) {
            std::string name = o.value->empty() ? "(Default)" : *o.value;
            if (!confirm("Value " + name + " exists, overwrite(Yes/No)? ")) {
                std::cout << "The operation was cancelled by the user.\n";
                return 0;
            }
        }
    }
    LONG status = open_named(o.positional[0], &key, &shown, true);
    if (status == ERROR_SUCCESS && o.value) status = registry::set_value(key, *o.value, type, data);
    if (status != ERROR_SUCCESS) return report(status);
    std::cout << kDone << "\n";
    return 0;
}

int remove(const Args& args) {
    Options o = parse_options(args, false);
    if (!o.error.empty()) return invalid_syntax(o.error);
    if (o.positional.size() != 1 || (o.value && o.all_values)) return invalid_syntax();
    registry::Key key;
    std::string shown;
    LONG status = open_named(o.positional[0], &key, &shown);
    if (status != ERROR_SUCCESS) return report(status);
    if (o.value) {
        std::string name = o.value->empty() ? "(Default)" : *o.value;
        if (!o.force && !confirm("Delete the registry value " + name + " (Yes/No)? ")) return 0;
        status = registry::delete_value(key, *o.value);
    } else if (o.all_values) {
        if (!o.force && !confirm("Delete all values under the registry key " + shown + " (Yes/No)? ")) return 0;
        std::vector<registry::Value> values;
        status = registry::list_values(key, &values);
        for (const auto& v : values)
            if (status == ERROR_SUCCESS) status = registry::delete_value(key, v.name);
    } else {
        if (!o.force && !confirm("Permanently delete the registry key " + shown + " (Yes/No)? ")) return 0;
        status = registry::delete_tree(key);
    }
    if (status != ERROR_SUCCESS) return report(status);
    std::cout << kDone << "\n";
    return 0;
}

int import_file(const Args& args) {
    if (args.size() != 1) return invalid_syntax();
    std::string bytes, error;
    if (!regfile::read_file(args[0], &bytes, &error)) return fail("ERROR: " + error);
    // Checked whole before the store is held for it.
    if (!regfile::check_file(bytes, &error)) return fail("ERROR: " + args[0] + ": " + error);
    if (regfile::import_file(bytes, &error) != ERROR_SUCCESS)
        return fail("ERROR: " + args[0] + ": " + error + "; nothing was imported.");
    std::cout << kDone << "\n";
    return 0;
}

int export_file(const Args& args) {
    Options o = parse_options(args, false);
    if (!o.error.empty()) return invalid_syntax(o.error);
    if (o.positional.size() != 2) return invalid_syntax();
    std::string text;
    LONG status = regfile::export_text(o.positional[0], &text);
    if (status != ERROR_SUCCESS) return report(status == ERROR_FILE_NOT_FOUND ? ERROR_FILE_NOT_FOUND : status);
    const std::string& file = o.positional[1];
    struct stat st;
    if (!o.force && stat(file.c_str(), &st) == 0 &&
        !confirm("File " + file + " already exists. Overwrite (Yes/No)? "))
        return 0;
    std::string bytes = regfile::encode_file(text);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush())
        return fail("ERROR: Cannot write " + file + ".");
    std::cout << kDone << "\n";
    return 0;
}

}  // namespace

Command reg_command() {
    Command reg{"reg", {}, "The PC's registry, as Windows' reg.exe shows and changes it. KEY as reg.exe takes it:\n"
                           "HKLM\\..., HKCU\\..., HKCR\\... or their long forms.", nullptr, true};
    reg.commands = {
        {"query", {"KEY [/v NAME | /ve] [/s]"},
         "Prints the key's values and subkeys; /v or /ve one value, /s the whole tree below it.", query},
        {"add", {"KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]"},
         "Adds the key, or sets a value (REG_SZ unless /t names another type); /f overwrites without asking.", add},
        {"delete", {"KEY [/v NAME | /ve | /va] [/f]"},
         "Deletes the key and all below it, or a value, or every value (/va); /f without asking.", remove},
        {"import", {"FILE.reg"},
         "Imports a REGEDIT4 or Version 5.00 file of at most " + std::to_string(regfile::kMaxFileBytes >> 20) +
             " MB: all of it, or nothing.",
         import_file},
        {"export", {"KEY FILE.reg [/y]"},
         "Writes the key and all below it to a Version 5.00 file; /y overwrites without asking.", export_file},
    };
    return reg;
}

}  // namespace pelmora::pccli
