// The PC's clocks: local time (the host's plus the PC's offset), the tick
// count since the PC's boot, and whether it has the high-resolution counter.
#include "pelmora/clock.h"

#include <time.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "pelmora/host.h"
#include "pelmora/pc_store.h"
#include "win_errors.h"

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
uint64_t loaded_at = 0;  // the settings' changes when loaded
int64_t offset_s = 0;
uint64_t tick_base_ms = 0;
bool counter = true;
unsigned rate = 1;

// Milliseconds of the host's monotonic clock.
uint64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Read again once this process has changed the settings.
void load() {
    uint64_t changes = settings_changes();
    if (loaded && loaded_at == changes) return;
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
    loaded_at = changes;
}

}  // namespace

void forget_clock() {
    std::lock_guard<std::mutex> guard(clock_mutex);
    loaded = false;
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
