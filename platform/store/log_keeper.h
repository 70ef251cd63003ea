// The store's log kept short, away from the programs that write to it. A
// checkpoint waits for the disk twice, which no run of a program should;
// and a store opened afresh reads all of its log again, so a short log is
// also a quick start.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include "win_types.h"
#include "write_generation.h"

namespace pelmora::registry {

class LogKeeper {
public:
    // Takes the checkpoints of db over from SQLite, which makes them inside
    // a commit.
    void watch(sqlite3* db);
    // Once a write has ended and let its locks go: a log grown long is
    // left to a helper process when none is at work, or checkpointed here
    // when helpers cannot keep it short.
    void after_write(const WriteGeneration& generation);

    // The helper's work, on its own connection: the log copied into the
    // database and begun afresh, tried again while writers come between.
    LONG checkpoint_and_restart();

private:
    static int committed(void* keeper, sqlite3* db, const char* schema, int frames);
    bool start_helper();
    int begin_afresh();

    sqlite3* db_ = nullptr;
    int frames_ = 0;     // in the log after the last commit
    pid_t helper_ = -1;  // the last one this process started
};

}  // namespace pelmora::registry
