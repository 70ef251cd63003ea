// What only the tests may do to the platform. These are exported by the
// tests' build of the platform library (build/tests/libpelmora_platform.so,
// the same objects and these beside them), never by the one that ships.
#pragma once

#include <string>

#include "win_types.h"

namespace pelmora::testing {

// Forgets the PC folder, the store's connection, the port's backend and
// what was remembered of the PC's settings, as a new process would start:
// the next use finds the PC again (after PELMORA_PC_DIR changed).
PELMORA_API_CXX void reset_pc();

// Closes this process's connection to the store; the next call opens it
// again.
PELMORA_API_CXX void close_store();

// SQLite's integrity and foreign key checks on the store through this
// process's connection; "ok" when sound.
PELMORA_API_CXX std::string integrity_check();

// How many reads of one write generation go to the database before the
// store answers from its snapshot: 1 answers every read from it, 0 none.
// PELMORA_TEST_SNAPSHOT=always or never sets it in every process of a test.
PELMORA_API_CXX void set_reads_before_snapshot(int reads);

}  // namespace pelmora::testing
