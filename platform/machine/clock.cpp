// The PC's clocks: local time (the host's plus the PC's offset), the tick
// count since the PC's boot, and the high-resolution counter.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel32.h"
#include "pc_internal.h"
#include "pelmora/host.h"
#include "pelmora/pc.h"
#include "pelmora/registry_store.h"
#include "pelmora/text.h"

namespace pelmora::pc {
namespace {

// Settings: the local-time offset in seconds, and the monotonic millisecond
// at which the tick count was 0, valid for one boot of the host.
constexpr const char* kOffset = "clock.offset_s";
constexpr const char* kTickBase = "clock.tick_base_ms";
constexpr const char* kHostBoot = "clock.host_boot_id";
constexpr const char* kCounter = "clock.counter";
constexpr const char* kTimerRate = "clock.timer_rate";

std::mutex clock_mutex;
bool loaded = false;
int64_t offset_s = 0;
uint64_t tick_base_ms = 0;
bool counter = true;
unsigned rate = 1;

void load() {
    if (loaded) return;
    auto offset = setting(kOffset);
    auto base = setting(kTickBase);
    auto boot = setting(kHostBoot);
    offset_s = offset ? std::strtoll(offset->c_str(), nullptr, 10) : 0;
    // A PC may lack the high-resolution counter, as older hardware did.
    counter = setting(kCounter) != "absent";
    unsigned long wanted = std::strtoul(setting(kTimerRate).value_or("1").c_str(), nullptr, 10);
    rate = wanted >= 1 && wanted <= 100000 ? static_cast<unsigned>(wanted) : 1;
    // A tick base from an earlier boot of the host is void: the PC booted
    // with the host.
    tick_base_ms = base && boot && *boot == files::host_boot_id() ? std::strtoull(base->c_str(), nullptr, 10) : 0;
    loaded = true;
}

}  // namespace

void forget_cached_settings() {
    std::lock_guard<std::mutex> guard(clock_mutex);
    loaded = false;
}

uint64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t host_local_seconds() {
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    return static_cast<int64_t>(now) + local.tm_gmtoff;
}

int64_t local_time_offset_seconds() {
    std::lock_guard<std::mutex> guard(clock_mutex);
    load();
    return offset_s;
}

uint64_t uptime_ms() {
    uint64_t base;
    {
        std::lock_guard<std::mutex> guard(clock_mutex);
        load();
        base = tick_base_ms;
    }
    return monotonic_ms() - base;
}

bool high_resolution_counter() {
    std::lock_guard<std::mutex> guard(clock_mutex);
    load();
    return counter;
}

unsigned timer_rate() {
    std::lock_guard<std::mutex> guard(clock_mutex);
    load();
    return rate;
}

// The tick count goes on from where it stands, only faster or slower: it
// never jumps, and never runs back.
LONG set_timer_rate(unsigned wanted) {
    uint64_t ticks = tick_count();
    LONG status = wanted <= 1 ? erase_setting(kTimerRate) : set_setting(kTimerRate, std::to_string(wanted));
    return status == ERROR_SUCCESS ? set_tick_count(ticks) : status;
}

uint64_t tick_count() { return uptime_ms() * timer_rate(); }

LONG set_tick_count(uint64_t ticks) { return set_uptime_ms(ticks / timer_rate()); }

LONG set_high_resolution_counter(bool present) {
    return present ? erase_setting(kCounter) : set_setting(kCounter, "absent");
}

LONG set_local_time(int64_t seconds_since_epoch_local) {
    return set_setting(kOffset, std::to_string(seconds_since_epoch_local - host_local_seconds()));
}

LONG set_uptime_ms(uint64_t milliseconds) {
    // The tick count may be set ahead of the host's uptime, so the base may
    // wrap below zero; the subtraction in uptime_ms wraps back.
    LONG status = set_setting(kTickBase, std::to_string(monotonic_ms() - milliseconds));
    return status == ERROR_SUCCESS ? set_setting(kHostBoot, files::host_boot_id()) : status;
}

// The host's time and tick count again, at the host's pace.
LONG reset_clock() {
    LONG status = erase_setting(kOffset);
    if (status == ERROR_SUCCESS) status = erase_setting(kTickBase);
    if (status == ERROR_SUCCESS) status = erase_setting(kHostBoot);
    if (status == ERROR_SUCCESS) status = erase_setting(kTimerRate);
    return status;
}

}  // namespace pelmora::pc

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!pelmora::pc::high_resolution_counter()) {
        count->QuadPart = 0;
        return FALSE;
    }
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    count->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!pelmora::pc::high_resolution_counter()) {
        frequency->QuadPart = 0;
        return FALSE;
    }
    frequency->QuadPart = 1000000000LL;
    return TRUE;
}

// A PC whose timers run faster counts its milliseconds faster too; the
// high-resolution counter keeps real time, as the hardware it measures does.
DWORD WINAPI GetTickCount(void) {
    return static_cast<DWORD>(pelmora::pc::tick_count());
}

void WINAPI Sleep(DWORD milliseconds) {
    uint64_t ns = static_cast<uint64_t>(milliseconds) * 1000000ULL / pelmora::pc::timer_rate();
    timespec ts{static_cast<time_t>(ns / 1000000000ULL), static_cast<long>(ns % 1000000000ULL)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void WINAPI GetLocalTime(LPSYSTEMTIME time) {
    if (!time) return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    time_t pc_seconds = static_cast<time_t>(now.tv_sec + local.tm_gmtoff +
                                            pelmora::pc::local_time_offset_seconds());
    tm fields;
    gmtime_r(&pc_seconds, &fields);
    time->wYear = static_cast<WORD>(fields.tm_year + 1900);
    time->wMonth = static_cast<WORD>(fields.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(fields.tm_wday);
    time->wDay = static_cast<WORD>(fields.tm_mday);
    time->wHour = static_cast<WORD>(fields.tm_hour);
    time->wMinute = static_cast<WORD>(fields.tm_min);
    time->wSecond = static_cast<WORD>(fields.tm_sec);
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

int WINAPI GetLocaleInfoA(DWORD locale, DWORD type, LPSTR data, int size) {
    if (size < 0 || (size > 0 && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((locale != LOCALE_USER_DEFAULT && locale != LOCALE_SYSTEM_DEFAULT) || (type & 0xFFFF) != LOCALE_STIME) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    std::string separator = ":";
    std::string value;
    if (pelmora::registry::read_string_value(pelmora::registry::Root::CurrentUser,
                                             "Control Panel\\International", "sTime",
                                             &value) == ERROR_SUCCESS)
        separator = pelmora::text::utf8_to_ansi(value);
    int needed = static_cast<int>(separator.size()) + 1;
    if (size == 0) return needed;
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, separator.c_str(), needed);
    return needed;
}
