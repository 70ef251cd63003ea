// The emulated PC as its store keeps it: whether it can be used, its own
// settings, its user and its boots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win_types.h"

namespace pelmora::pc {

// Whether the PC can be used at all: its folder safe and its registry store
// open. When it cannot, the reason has been said on standard error.
PELMORA_API_CXX bool usable();

// The PC's own settings (clock, user, port backend), kept in the store.
PELMORA_API_CXX std::optional<std::string> setting(std::string_view name);
PELMORA_API_CXX LONG set_setting(std::string_view name, std::string_view value);
PELMORA_API_CXX LONG erase_setting(std::string_view name);

// Every setting whose name begins with prefix, as (name, value).
PELMORA_API_CXX std::vector<std::pair<std::string, std::string>> settings_with_prefix(std::string_view prefix);

// How many times this process has changed the settings: what remembers
// settings reads them again when the count has moved.
uint64_t settings_changes();

// Names this boot of the PC: it changes when the PC reboots, and when the
// host does. What lives only while the PC runs (started drivers, devices)
// is kept with it.
PELMORA_API_CXX std::string boot_id();

enum class UserKind { Administrator, Limited };
PELMORA_API_CXX UserKind user_kind();
// This process works on the PC from outside, as its owner (pelmora-pc): the
// PC's kind of user does not limit it.
PELMORA_API_CXX void work_as_owner();
// Whether this process has only a limited user's rights: the PC's user is
// limited and the process is one of the PC's own programs.
PELMORA_API_CXX bool rights_limited();

}  // namespace pelmora::pc
