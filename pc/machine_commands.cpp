// clock and user: the PC's clock and the kind of user who works on it.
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

}  // namespace

int clock_command(const Args& args) {
    const std::string what = args.empty() ? "show" : args[0];
    if (what == "set" && args.size() == 2) {
        int64_t seconds;
        if (!parse_local_time(args[1], &seconds)) {
            std::fprintf(stderr, "pelmora-pc: '%s' is not a time of the form \"YYYY-MM-DD HH:MM[:SS]\"\n",
                         args[1].c_str());
            return 2;
        }
        LONG status = pc::set_local_time(seconds);
        return status == ERROR_SUCCESS ? 0 : failed(status);
    }
    if (what == "uptime" && args.size() == 2) {
        char* end = nullptr;
        unsigned long long ms = std::strtoull(args[1].c_str(), &end, 10);
        if (args[1].empty() || *end || args[1][0] == '-') {
            std::fprintf(stderr, "pelmora-pc: '%s' is not a number of milliseconds\n", args[1].c_str());
            return 2;
        }
        LONG status = pc::set_uptime_ms(ms);
        return status == ERROR_SUCCESS ? 0 : failed(status);
    }
    if (what == "counter" && args.size() == 2 && (args[1] == "present" || args[1] == "absent")) {
        LONG status = pc::set_high_resolution_counter(args[1] == "present");
        return status == ERROR_SUCCESS ? 0 : failed(status);
    }
    if (what == "rate" && args.size() == 2) {
        char* end = nullptr;
        unsigned long rate = std::strtoul(args[1].c_str(), &end, 10);
        if (args[1].empty() || *end || rate < 1 || rate > 100000) {
            std::fprintf(stderr, "pelmora-pc: '%s' is not a timer rate from 1 to 100000\n", args[1].c_str());
            return 2;
        }
        LONG status = pc::set_timer_rate(static_cast<unsigned>(rate));
        return status == ERROR_SUCCESS ? 0 : failed(status);
    }
    if (what == "reset" && args.size() == 1) {
        LONG status = pc::reset_clock();
        return status == ERROR_SUCCESS ? 0 : failed(status);
    }
    if (what == "show" && args.size() <= 1) {
        SYSTEMTIME t;
        GetLocalTime(&t);
        std::printf("local time %04u-%02u-%02u %02u:%02u:%02u\ntick count %lu\n", t.wYear, t.wMonth,
                    t.wDay, t.wHour, t.wMinute, t.wSecond, static_cast<unsigned long>(GetTickCount()));
        return 0;
    }
    std::fputs("usage: pelmora-pc clock set \"YYYY-MM-DD HH:MM[:SS]\" | uptime MS | counter present|absent | rate N | reset | show\n",
               stderr);
    return 2;
}

int user_command(const Args& args) {
    const std::string what = args.empty() ? "show" : args[0];
    if (args.size() <= 1 && (what == "admin" || what == "limited")) {
        LONG status = pc::set_setting("user", what);
        return status == ERROR_SUCCESS ? 0 : failed(status);
    }
    if (args.size() <= 1 && what == "show") {
        std::puts(pc::user_kind() == pc::UserKind::Limited ? "limited" : "admin");
        return 0;
    }
    std::fputs("usage: pelmora-pc user admin | limited | show\n", stderr);
    return 2;
}

}  // namespace pelmora::pccli
