// clock and user: the PC's clock and the kind of user who works on it.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "commands.h"
#include "kernel32.h"
#include "pelmora/pc.h"

namespace pelmora::pccli {
namespace {

bool parse_local_time(const std::string& text, int64_t* seconds) {
    int year, month, day, hour, minute, second = 0;
    char tail;
    int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &year, &month, &day, &hour, &minute,
                        &second, &tail);
    if (n != 5 && n != 6) return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59 || year < 1970 || year > 9999)
        return false;
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    time_t t = timegm(&fields);
    tm check;
    gmtime_r(&t, &check);
    if (check.tm_mday != day) return false;  // no 31 February
    *seconds = static_cast<int64_t>(t);
    return true;
}

int failed(LONG status) {
    std::fprintf(stderr, "pelmora-pc: the PC's settings cannot be written (error %ld)\n",
                 static_cast<long>(status));
    return 1;
}

int status_of(LONG status) { return status == ERROR_SUCCESS ? 0 : failed(status); }

int clock_set(const Args& args) {
    if (args.size() != 1) return kBadUsage;
    int64_t seconds;
    if (!parse_local_time(args[0], &seconds)) {
        std::fprintf(stderr, "pelmora-pc: '%s' is not a time of the form \"YYYY-MM-DD HH:MM[:SS]\"\n", args[0].c_str());
        return kBadUsage;
    }
    return status_of(pc::set_local_time(seconds));
}

int clock_uptime(const Args& args) {
    if (args.size() != 1) return kBadUsage;
    const std::string& text = args[0];
    uint64_t ms = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (text.empty() || end != text.data() + text.size() || error != std::errc()) {
        std::fprintf(stderr, "pelmora-pc: '%s' is not a number of milliseconds from 0 to %llu\n", text.c_str(),
                     static_cast<unsigned long long>(UINT64_MAX));
        return kBadUsage;
    }
    return status_of(pc::set_tick_count(ms));
}

int clock_counter(const Args& args) {
    if (args.size() != 1 || (args[0] != "present" && args[0] != "absent")) return kBadUsage;
    return status_of(pc::set_high_resolution_counter(args[0] == "present"));
}

int clock_rate(const Args& args) {
    if (args.size() != 1) return kBadUsage;
    unsigned rate = 0;
    const std::string& text = args[0];
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
    if (text.empty() || end != text.data() + text.size() || error != std::errc() || rate < 1 || rate > 100000) {
        std::fprintf(stderr, "pelmora-pc: '%s' is not a timer rate from 1 to 100000\n", text.c_str());
        return kBadUsage;
    }
    return status_of(pc::set_timer_rate(rate));
}

int clock_reset(const Args& args) { return args.empty() ? status_of(pc::reset_clock()) : kBadUsage; }

int clock_show(const Args& args) {
    if (!args.empty()) return kBadUsage;
    SYSTEMTIME t;
    GetLocalTime(&t);
    std::printf("local time %04u-%02u-%02u %02u:%02u:%02u\ntick count %lu\ntimer rate %u\ncounter %s\n", t.wYear,
                t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, static_cast<unsigned long>(GetTickCount()),
                pc::timer_rate(), pc::high_resolution_counter() ? "present" : "absent");
    return 0;
}

int user_set(const std::string& kind, const Args& args) {
    return args.empty() ? status_of(pc::set_setting("user", kind)) : kBadUsage;
}

int user_show(const Args& args) {
    if (!args.empty()) return kBadUsage;
    std::puts(pc::user_kind() == pc::UserKind::Limited ? "limited" : "admin");
    return 0;
}

}  // namespace

Command clock_command() {
    Command clock{"clock", {}, "The PC's clock: its local time, its tick count, its counter and how fast its timers run.",
                  clock_show};
    clock.commands = {
        {"set", {"\"YYYY-MM-DD HH:MM[:SS]\""}, "Sets the PC's local time; it runs on from there.", clock_set},
        {"uptime", {"MS"}, "Sets the tick count (GetTickCount), in milliseconds since the PC's boot.", clock_uptime},
        {"counter", {"present | absent"}, "Whether the PC has a high-resolution performance counter.", clock_counter},
        {"rate", {"N"}, "The PC's timers, tick count and Sleep run N times faster (1 to 100000).", clock_rate},
        {"reset", {}, "The host's time and tick count again, at the normal rate.", clock_reset},
        {"show", {}, "Prints the PC's local time, tick count, timer rate and counter (also with no command).", clock_show},
    };
    return clock;
}

Command user_command() {
    Command user{"user", {}, "The kind of user who works on the PC; a limited user cannot install drivers.", user_show};
    user.commands = {
        {"admin", {}, "An administrator (the default).", [](const Args& a) { return user_set("admin", a); }},
        {"limited", {}, "A limited user.", [](const Args& a) { return user_set("limited", a); }},
        {"show", {}, "Prints the kind (also with no command).", user_show},
    };
    return user;
}

}  // namespace pelmora::pccli
