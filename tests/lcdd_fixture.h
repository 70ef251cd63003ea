// Debian's LCDd with pelmora.so on a fresh PC of the test's own: started as
// Debian's service starts it, a protocol session to it, and the display
// awaited as it changes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "lcdd_server.h"
#include "pc_program.h"

namespace pelmora::testing {

class WithLcdd : public EndToEndPc {
protected:
    void SetUp() override {
        EndToEndPc::SetUp();
        ASSERT_EQ(access(kLcdd, X_OK), 0) << kLcdd << " is missing: install lcdproc (apt-get install lcdproc)";
        scratch_ = std::filesystem::path(pc_dir()).parent_path().string();
        // LCDd run as nobody reads its configuration here, and pelmora.so
        // finds the PC through PCDir.
        chmod(scratch_.c_str(), 0755);
    }
    // LCDd as Debian's service runs it: root, handing over to nobody after
    // the drivers' init.
    LcddSettings as_service() const {
        LcddSettings s;
        s.folder = scratch_;
        s.driver_path = std::filesystem::path(bin_program("pelmora.so")).parent_path().string();
        s.pc_dir = pc_dir();
        s.user = "nobody";
        return s;
    }
    std::unique_ptr<LcddServer> start(const LcddSettings& settings) {
        for (int attempt = 1;; ++attempt) {
            auto server = std::make_unique<LcddServer>(settings);
            if (server->listening(stretched(std::chrono::seconds(10)))) return server;
            // Another process may take the free port before LCDd binds it.
            if (attempt < 3 && server->log().find("Address already in use") != std::string::npos) continue;
            ADD_FAILURE() << server->log();
            return server;
        }
    }
    static std::string hello(LcdClient& client, const std::vector<std::string>& widgets) {
        EXPECT_EQ(client.say("hello").rfind("connect LCDproc 0.5.9 protocol 0.3 lcd wid", 0), 0u);
        std::vector<std::string> session = {"client_set -name test", "screen_add s",
                                            "screen_set s -priority foreground -heartbeat off"};
        session.insert(session.end(), widgets.begin(), widgets.end());
        return client.say_all(session);
    }
    // Waits until what read shows (the display's text by default) is what
    // wanted accepts; the last seen.
    template <typename Wanted>
    std::string await_text(Wanted wanted, const std::function<pelmora::testing::Run()>& read = {},
                           std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::string shown;
        auto deadline = std::chrono::steady_clock::now() + stretched(bound);
        do {
            shown = read ? read().output : pc({"lcd", "text"}).output;
            if (wanted(shown)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return shown;
    }
    static auto starts_with(const std::string& text) {
        return [text](const std::string& shown) { return shown.rfind(text, 0) == 0; };
    }
    long field(const std::string& state, const std::string& name) {
        std::smatch m;
        return std::regex_search(state, m, std::regex("\"" + name + "\":(\\d+)")) ? std::stol(m[1]) : -1;
    }
    std::string hex(const std::string& state, const std::string& name) {
        std::smatch m;
        return std::regex_search(state, m, std::regex("\"" + name + "\":\"([0-9A-F]*)\"")) ? m[1].str() : "";
    }

    std::string scratch_;
};

}  // namespace pelmora::testing
