#include "cli.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

namespace pelmora::pccli {
namespace {

bool same_name(const std::string& word, const std::string& name, bool any_case) {
    return any_case ? strcasecmp(word.c_str(), name.c_str()) == 0 : word == name;
}

bool is_help_word(const std::string& word, bool windows_style) {
    return word == "-h" || word == "--help" || (windows_style && (word == "/?" || word == "-?"));
}

const Command* find(const Command& group, const std::string& word, bool any_case) {
    for (const Command& c : group.commands)
        if (same_name(word, c.name, any_case)) return &c;
    return nullptr;
}

// The usage lines of command relative to its own name: its forms, then its
// commands' lines under their names.
void relative_lines(const Command& command, const std::string& prefix, std::vector<std::string>* lines) {
    for (const Command& c : command.commands)
        relative_lines(c, prefix.empty() ? c.name : prefix + " " + c.name, lines);
    for (const std::string& form : command.forms) lines->push_back(prefix.empty() ? form : prefix + " " + form);
    if (command.forms.empty() && command.commands.empty()) lines->push_back(prefix);
}

void print(FILE* to, const std::string& text) { std::fputs(text.c_str(), to); }

int usage_error(const Command& command, const std::string& path) {
    print(stderr, usage_text(command, path));
    return kUsageStatus;
}

std::vector<std::string> names_of(const Command& group) {
    std::vector<std::string> names;
    for (const Command& c : group.commands) names.push_back(c.name);
    return names;
}

int unknown(const Command& group, const std::string& path, const std::string& word) {
    std::string near = nearest_name(word, names_of(group));
    std::fprintf(stderr, "%s: unknown command '%s'", path.c_str(), word.c_str());
    if (!near.empty()) std::fprintf(stderr, "; did you mean '%s'?", near.c_str());
    std::fputs("\n", stderr);
    return usage_error(group, path);
}

int help(const Command& command, const std::string& path, const Args& words, bool any_case) {
    // "help --help" asks for the same usage as "help" alone.
    if (words.empty() || command.commands.empty() || is_help_word(words[0], any_case)) {
        print(stdout, usage_text(command, path));
        return 0;
    }
    const Command* sub = find(command, words[0], any_case);
    if (!sub) return unknown(command, path, words[0]);
    return help(*sub, path + " " + sub->name, Args(words.begin() + 1, words.end()), any_case);
}

// Runs command's own work, after what guards it.
int work(const Command& command, const Args& args, const Command* guard) {
    if (guard && guard->before) {
        int status = guard->before();
        if (status != 0) return status;
    }
    return command.run(args);
}

int run(const Command& command, const std::string& path, const Args& args, bool windows_style, const Command* guard) {
    windows_style = windows_style || command.windows_style;
    if (command.before) guard = &command;
    bool asks_help = std::any_of(args.begin(), args.end(), [&](const std::string& w) { return is_help_word(w, windows_style); });
    if (command.commands.empty()) {
        if (asks_help) return help(command, path, {}, windows_style);
        int status = work(command, args, guard);
        return status == kBadUsage ? usage_error(command, path) : status;
    }
    if (!args.empty()) {
        if (is_help_word(args[0], windows_style)) return help(command, path, {}, windows_style);
        if (same_name(args[0], "help", windows_style))
            return help(command, path, Args(args.begin() + 1, args.end()), windows_style);
        if (const Command* sub = find(command, args[0], windows_style))
            return run(*sub, path + " " + sub->name, Args(args.begin() + 1, args.end()), windows_style, guard);
    }
    if (asks_help) return help(command, path, {}, windows_style);
    if (command.run) {
        int status = work(command, args, guard);
        if (status != kBadUsage) return status;
        // Words it takes as values, but not these: a slip of a command's name
        // is still worth naming.
        if (args.empty() || nearest_name(args[0], names_of(command)).empty()) return usage_error(command, path);
    }
    if (args.empty()) return usage_error(command, path);
    return unknown(command, path, args[0]);
}

// Edits (insert, delete, change, swap of two neighbours) from a to b,
// letters in any case.
size_t distance(const std::string& a, const std::string& b) {
    auto lower = [](char c) { return static_cast<char>(tolower(static_cast<unsigned char>(c))); };
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

std::string usage_text(const Command& command, const std::string& path) {
    std::vector<std::string> lines;
    std::string text;
    if (command.commands.empty()) {
        relative_lines(command, "", &lines);
        for (size_t i = 0; i < lines.size(); ++i)
            text += (i ? "       " : "usage: ") + path + (lines[i].empty() ? "" : " " + lines[i]) + "\n";
        if (!command.summary.empty()) text += command.summary + "\n";
        return text;
    }
    text = "usage: " + path + " COMMAND ...\n";
    relative_lines(command, "", &lines);
    for (const std::string& line : lines) text += "  " + line + "\n";
    if (!command.summary.empty()) text += command.summary + "\n";
    text += "'" + path + " help COMMAND' shows the usage of one command.\n";
    return text;
}

int run_command(const Command& command, const std::string& path, const Args& args) {
    return run(command, path, args, false, nullptr);
}

std::string nearest_name(const std::string& word, const std::vector<std::string>& names) {
    std::string best;
    size_t best_distance = 0;
    for (const std::string& name : names) {
        size_t d = distance(word, name);
        if (best.empty() || d < best_distance) {
            best = name;
            best_distance = d;
        }
    }
    // Near enough: a slip of a key or two, and less than half the word changed.
    if (best.empty() || best_distance > 2 || best_distance * 2 >= std::max(word.size(), best.size())) return "";
    return best;
}

}  // namespace pelmora::pccli
