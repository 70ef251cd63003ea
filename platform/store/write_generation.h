// The PC's write generation, shared by every process of the PC through a
// small file: odd while a write transaction is under way (or its
// writer died in it), bumped to the next even number after it. A reader that
// saw the same even number before and after knows that nothing changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "win_types.h"

namespace pelmora::registry {

class WriteGeneration {
public:
    WriteGeneration() = default;
    ~WriteGeneration();
    WriteGeneration(const WriteGeneration&) = delete;
    WriteGeneration& operator=(const WriteGeneration&) = delete;

    // Opens the PC's counter file in the PC folder held open as folder_fd
    // (dir is its path, for messages), making it when it is not there.
    LONG open(int folder_fd, const std::string& dir, std::string* why);

    // Odd when unknown: an odd generation turns caching off.
    uint64_t value() const;

    // One writer at a time marks the counter odd, waiting at most
    // timeout_ms for another; a writer that dies lets go of the lock and
    // leaves the mark odd, which only turns caching off. *before is the
    // generation the write began at.
    LONG begin(int timeout_ms, uint64_t* before);
    // The generation the write ended at.
    uint64_t end();

    // The file let go of: the counter stays at what it reads now, made even,
    // and every write is refused (the store is a copy in memory from here on).
    void freeze();

    // The mark of the helper that checkpoints the store's log, a lock on a
    // byte past the counter that the kernel lets go when the helper ends:
    // one at a time is at work, and writers start none while it is.
    bool take_checkpointer_mark();  // false when another helper holds it
    bool checkpointer_at_work() const;

private:
    // Read through a guarded mapping, as every read of the store asks; a
    // file cut short from outside is then no counter, not SIGBUS. Written,
    // never through the mapping: a full disk, even one that copies on write,
    // is then an error.
    bool read(uint64_t* counter) const;
    bool write(uint64_t counter) const;

    const std::atomic<uint64_t>* mapped_ = nullptr;
    int fd_ = -1;  // its flock orders the writers' marks
    bool frozen_ = false;
    uint64_t frozen_value_ = 2;
};

}  // namespace pelmora::registry
