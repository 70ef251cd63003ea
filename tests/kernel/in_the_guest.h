// A test that boots Debian's kernel once, with the board's controller at
// the low end of real modules' range: the slowest display the tool and the
// driver must not outrun.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "guest.h"

namespace pelmora::testing {

class InTheGuest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!guest_.unusable().empty()) FAIL() << guest_.unusable();
        ASSERT_EQ(guest_.hardware({"lcd", "osc", "190"}).status, 0);
    }
    // The display's visible lines, as the host's pelmora-pc shows them.
    std::string shown() { return guest_.hardware({"lcd", "text"}).output; }
    long violations() { return state_field(guest_.hardware({"lcd", "state"}).output, "violations"); }
    // The transfers the display lost, each with its reason and what it
    // followed, for a message.
    std::string lost() {
        return lost_transfers(guest_.hardware({"lcd", "trace"}).output,
                              guest_.hardware({"lcd", "trace", "--raw"}).output);
    }
    // Waits (a bound) until what the display shows satisfies done; the
    // last text shown.
    template <typename Done>
    std::string await_text(Done done, std::chrono::seconds bound) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        std::string text;
        while (!done(text = shown()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return text;
    }
    std::string await_shown(const std::string& wanted) {
        return await_text([&](const std::string& text) { return text == wanted; }, std::chrono::seconds(20));
    }
    // Waits for checkpoint name, failing the test (with the guest's log)
    // when the guest never gets there.
    void await(const std::string& name) { ASSERT_TRUE(guest_.reached(name)) << name << "\n" << guest_.log(); }

    Guest guest_;
};

}  // namespace pelmora::testing
