// The board's line changes as a board on a real port wants them, bit for
// bit, and the two pacings' reads, waits and give-ups.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <vector>

#include "board/line_changes.h"
#include "board/pacing.h"

namespace pelmora::board {
namespace {

// A port that keeps what is written and shows a status of the test's.
struct RecordingPort {
    uint8_t control;
    std::vector<uint8_t> writes;
    std::vector<uint8_t> statuses;  // one a read; the last one repeats
    int reads = 0;
    uint8_t read_control() { return control; }
    void write_control(uint8_t value) {
        control = value;
        writes.push_back(value);
    }
    uint8_t read_status() {
        ++reads;
        return statuses[std::min<size_t>(reads - 1, statuses.size() - 1)];
    }
};

struct Counted {
    int* waits;
    void operator()() const { ++*waits; }
};

struct Case {
    const char* primitive;
    Line line;
    bool level;
    std::vector<uint8_t> from_5a, from_a5;  // the writes, starting from these control values
    uint8_t mask, awaited;
};

TEST(LineChanges, EachWritesItsBitsInItsOrderAndAwaitsItsLevel) {
    const Case cases[] = {
        {"BSF_e", Line::E, true, {0x5A}, {0xA7}, 0x80, 0x00},
        {"BCF_e", Line::E, false, {0x58}, {0xA5}, 0x80, 0x80},
        {"BSF_rs", Line::Rs, true, {0x5A}, {0xAD}, 0x20, 0x20},
        {"BCF_rs", Line::Rs, false, {0x52}, {0xA5}, 0x20, 0x00},
        {"BSF_rw", Line::Rw, true, {0x7A, 0x7B}, {0xA5, 0xA5}, 0x40, 0x40},
        {"BCF_rw", Line::Rw, false, {0x5A, 0x5A}, {0x85, 0x84}, 0x40, 0x00},
        {"Power_zapnout", Line::Power, true, {0x5A, 0x5E}, {0x85, 0x85}, 0x10, 0x00},
        {"Power_vypnout", Line::Power, false, {0x7A, 0x7A}, {0xA5, 0xA1}, 0x10, 0x10},
    };
    for (const Case& c : cases) {
        for (auto [from, writes] : {std::pair{uint8_t{0x5A}, c.from_5a}, std::pair{uint8_t{0xA5}, c.from_a5}}) {
            // Every other status bit at the wrong level: only the awaited one counts.
            RecordingPort port{from, {}, {static_cast<uint8_t>(~c.mask | c.awaited)}};
            int waits = 0;
            ToolPacing pacing(Counted{&waits});
            EXPECT_TRUE(make_line_change(line_change(c.line, c.level), port, pacing)) << c.primitive;
            EXPECT_EQ(port.writes, writes) << c.primitive << " from " << int(from);
            EXPECT_EQ(waits, 1) << c.primitive;

            RecordingPort wrong{from, {}, {static_cast<uint8_t>(c.mask ^ c.awaited)}};
            ToolPacing never(Counted{&waits});
            EXPECT_FALSE(make_line_change(line_change(c.line, c.level), wrong, never)) << c.primitive;
        }
    }
}

TEST(ToolPacing, AWaitBeforeEachOfAtMost254Reads) {
    struct Pace {
        int acknowledged_on_read;  // 0: never
        bool done;
        int reads, waits;
    } paces[] = {
        {1, true, 1, 1},
        {2, true, 2, 2},
        {254, true, 254, 254},
        {255, false, 254, 255},
        {0, false, 254, 255},
    };
    for (const Pace& p : paces) {
        int reads = 0, waits = 0;
        ToolPacing pacing(Counted{&waits});
        bool done = pacing.await([&] { return ++reads == p.acknowledged_on_read; });
        EXPECT_EQ(done, p.done) << p.acknowledged_on_read;
        EXPECT_EQ(reads, p.reads) << p.acknowledged_on_read;
        EXPECT_EQ(pacing.reads(), p.reads) << p.acknowledged_on_read;
        EXPECT_EQ(waits, p.waits) << p.acknowledged_on_read;
    }
}

std::chrono::nanoseconds thread_cpu_time() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

TEST(FastPacing, ReadsRightAwayAndGivesUpAfterItsLimitMostlyAsleep) {
    FastPacing pacing(std::chrono::milliseconds(200));
    int reads = 0;
    EXPECT_TRUE(pacing.await([&] { return ++reads == 1; }));
    EXPECT_EQ(reads, 1);

    auto start = std::chrono::steady_clock::now();
    auto cpu_before = thread_cpu_time();
    EXPECT_FALSE(pacing.await([] { return false; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    // A board that never answers costs a processor little of that time.
    EXPECT_LT(thread_cpu_time() - cpu_before, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace pelmora::board
