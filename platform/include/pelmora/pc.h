// The emulated PC: the folder that holds all the state Windows would keep
// outside a process, and the PC's own settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win_types.h"

namespace pelmora::pc {

// $PELMORA_PC_DIR, else $XDG_STATE_HOME/pelmora-pc, else
// ~/.local/state/pelmora-pc; created with mode 0700 on first use. Used only
// when it and every entry in it belong to the user and no one else may
// write them, and when no one else can swap it: every folder above it
// belongs to root or the user and no one else may write it, unless it has
// the sticky bit and the next folder down is the user's own. Its path with
// no link in it, for messages; empty when it cannot be had (errno tells why,
// and the reason has been said on standard error).
PELMORA_API_CXX const std::string& dir();

// The PC folder as it was checked, held open for the life of the process:
// everything in it is opened relative to this descriptor, never by the
// path again, so that a folder renamed or swapped above it cannot send a
// program elsewhere. Open files with files::open_private (pelmora/host.h):
// openat, O_NOFOLLOW, the entry checked on its descriptor. A library that
// takes only paths (SQLite) reaches the same folder as /proc/self/fd/N/name
// (magic links it must be allowed to follow) or through a VFS of its own
// that opens with openat. Never close it. -1 when the PC cannot be had, as
// dir() is empty.
PELMORA_API_CXX int dir_fd();

// Whether the PC can be used at all: its folder safe and its registry store
// open. When it cannot, the reason has been said on standard error.
PELMORA_API_CXX bool usable();

// A line in English for the user, beside a message in Czech or in its
// place where no box is shown: on standard error as "program: line", and
// added to messages.log in the PC folder with the time and the process,
// where a run started from a desktop, whose standard error no one sees,
// leaves it too. The log keeps its last 256 KiB or so.
PELMORA_API_CXX void tell_in_english(const std::string& line);
constexpr const char* kMessagesLog = "messages.log";

// The PC's own settings (clock, user, port backend), kept in the store.
PELMORA_API_CXX std::optional<std::string> setting(std::string_view name);
PELMORA_API_CXX LONG set_setting(std::string_view name, std::string_view value);
PELMORA_API_CXX LONG erase_setting(std::string_view name);

// Every setting whose name begins with prefix, as (name, value).
PELMORA_API_CXX std::vector<std::pair<std::string, std::string>> settings_with_prefix(std::string_view prefix);

// Names this boot of the PC: it changes when the PC reboots, and when the
// host does. What lives only while the PC runs (started drivers, devices)
// is kept with it.
PELMORA_API_CXX std::string boot_id();
// Stops the drivers, drops the devices, removes the services marked for
// deletion and starts the tick count from 0.
PELMORA_API_CXX LONG reboot();

enum class UserKind { Administrator, Limited };
PELMORA_API_CXX UserKind user_kind();
// This process works on the PC from outside, as its owner (pelmora-pc): the
// PC's kind of user does not limit it.
PELMORA_API_CXX void work_as_owner();
// Whether this process has only a limited user's rights: the PC's user is
// limited and the process is one of the PC's own programs.
PELMORA_API_CXX bool rights_limited();

// Clock: the PC's local time is the host's plus an offset; its tick count runs
// from the PC's boot.
PELMORA_API_CXX LONG set_local_time(int64_t seconds_since_epoch_local);
PELMORA_API_CXX LONG set_uptime_ms(uint64_t milliseconds);
PELMORA_API_CXX LONG reset_clock();
// Host local time as seconds since the epoch, read as if it were UTC.
PELMORA_API_CXX int64_t host_local_seconds();
PELMORA_API_CXX int64_t local_time_offset_seconds();
PELMORA_API_CXX uint64_t uptime_ms();
// How much faster than the host the PC's timers, tick count and Sleep run
// (1 unless set), so that a minute's timer can be seen in a second. The
// high-resolution counter and the hardware keep real time.
PELMORA_API_CXX unsigned timer_rate();
PELMORA_API_CXX LONG set_timer_rate(unsigned rate);
// The tick count (GetTickCount's, before it wraps): the uptime at the timers' rate.
PELMORA_API_CXX uint64_t tick_count();
PELMORA_API_CXX LONG set_tick_count(uint64_t ticks);
// Whether the PC has a high-resolution performance counter (it does unless set otherwise).
PELMORA_API_CXX bool high_resolution_counter();
PELMORA_API_CXX LONG set_high_resolution_counter(bool present);

}  // namespace pelmora::pc
