// The store's tables, and how a store of an earlier layout is brought to
// the present one.
#pragma once

#include <cstdint>

#include "win_types.h"

namespace pelmora::registry {

class Database;

// The ids of the two root keys' rows.
constexpr int64_t kLocalMachineId = 1;
constexpr int64_t kCurrentUserId = 2;

// Makes the tables that are not there yet; inside a write transaction.
LONG create_schema(Database& db);

// Brings a store laid out by an earlier version to the present layout, in
// a write transaction of its own; a present store is left alone.
LONG upgrade_schema(Database& db);

}  // namespace pelmora::registry
