// The PC's time as the system asks for it: the high-resolution counter,
// the tick count, Sleep, the local time and how its parts are separated.
#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kernel32.h"
#include "pelmora/clock.h"
#include "pelmora/registry_store.h"
#include "pelmora/text.h"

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
