// Taking and giving back port access across real processes: the driver's
// service, the instances in Play_List, and the Tovelan key.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "client.h"
#include "fresh_pc.h"

using pelmora::testing::Child;
using pelmora::testing::test_program;
using pelmora::varezede::testing::client;
using Lines = std::vector<std::string>;

namespace {

constexpr const char* kPlayList = "HKCU\\Control Panel\\Velnorik\\Play_List";
constexpr const char* kTovelan = "HKCU\\Control Panel\\Velnorik\\Tovelan";

class Lifecycle : public pelmora::testing::FreshPc {
protected:
    // A client that has made its first calls and waits at "hold".
    std::unique_ptr<Child> live_client(const std::vector<std::string>& calls, int lines_before_hold) {
        auto c = std::make_unique<Child>(test_program("varezede_probe"), calls, true, "", true);
        for (int i = 0; i < lines_before_hold; ++i) before_hold_.push_back(c->read_line());
        EXPECT_EQ(c->read_line(), "holding");
        return c;
    }
    std::string service_state(const char* name) {
        auto r = pc({"sc", "query", name});
        if (r.status != 0) return "none";
        return r.output.find("RUNNING") != std::string::npos ? "running" : "stopped";
    }
    std::vector<std::string> instances() {
        auto r = pc({"reg", "query", kPlayList});
        std::vector<std::string> names;
        std::string prefix = std::string("HKEY_CURRENT_USER\\Control Panel\\Velnorik\\Play_List\\");
        size_t pos = 0;
        while ((pos = r.output.find(prefix, pos)) != std::string::npos) {
            pos += prefix.size();
            names.push_back(r.output.substr(pos, r.output.find('\n', pos) - pos));
        }
        return names;
    }
    bool has_key(const char* key) { return pc({"reg", "query", key}).status == 0; }
    std::string zodivaz() {
        auto r = pc({"reg", "query", kTovelan, "/v", "Zodivaz_Existuje"});
        return r.status == 0 ? r.output.substr(r.output.rfind(' ') + 1, 2) : "none";
    }
    std::string bin_folder() { return std::filesystem::path(pelmora::testing::bin_program("Giveio.sys")).parent_path(); }

    std::vector<std::string> before_hold_;
};

TEST_F(Lifecycle, TheFirstClientInstallsTheDriverAndTheLastRemovesIt) {
    auto a = live_client({"UnLock_", "HandleCreateFile", "hold", "Zapis_Control(0x12340378)", "Lock_", "HandleCreateFile"}, 2);
    EXPECT_EQ(before_hold_[0], "UnLock_ = 0, Error = 0");
    long handle = std::atol(before_hold_[1].substr(19).c_str());
    EXPECT_NE(handle, 0);
    EXPECT_NE(handle, -1);
    EXPECT_EQ(service_state("Giveio.sys"), "running");
    auto names = instances();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("velnorik_1_", 0), 0u) << names[0];
    EXPECT_EQ(zodivaz(), "00");

    ASSERT_EQ(pc({"reg", "add", kTovelan, "/v", "LPTx", "/t", "REG_DWORD", "/d", "0x12340378", "/f"}).status, 0);
    a->send("\n");
    EXPECT_EQ(a->read_line(), "Zapis_Control = 890, Error = 0");
    EXPECT_EQ(a->read_line(), "Lock_ = 0, Error = 0");
    EXPECT_EQ(a->read_line(), "HandleCreateFile = 0, Error = 0");
    EXPECT_EQ(a->wait(), 0);
    EXPECT_NE(pc({"lcd", "state"}).output.find("\"control\":120}"), std::string::npos);  // 0x78, the low byte
    EXPECT_EQ(service_state("Giveio.sys"), "none");
    EXPECT_FALSE(has_key(kTovelan));
    EXPECT_TRUE(instances().empty());
    EXPECT_TRUE(has_key(kPlayList));  // the list itself stays
}

TEST_F(Lifecycle, ASecondClientFindsTheServiceAndTheLastRemovesIt) {
    auto a = live_client({"UnLock_", "hold", "Lock_"}, 1);
    auto b = live_client({"UnLock_", "hold", "Lock_"}, 1);
    EXPECT_EQ(before_hold_[0], "UnLock_ = 0, Error = 0");
    EXPECT_EQ(before_hold_[1], "UnLock_ = 0, Error = 1056");  // created: 1073, then running: 1056
    EXPECT_EQ(zodivaz(), "00");  // the first client made it: the one that joins does not say otherwise
    EXPECT_EQ(instances().size(), 2u);
    b->send("\n");
    EXPECT_EQ(b->read_line(), "Lock_ = 0, Error = 0");
    EXPECT_EQ(instances().size(), 1u);
    EXPECT_EQ(service_state("Giveio.sys"), "running");
    a->send("\n");
    EXPECT_EQ(a->read_line(), "Lock_ = 0, Error = 0");
    EXPECT_EQ(service_state("Giveio.sys"), "none");
    EXPECT_FALSE(has_key(kTovelan));
    EXPECT_EQ(client({"UnLock_", "Lock_"}), (Lines{"UnLock_ = 0, Error = 0", "Lock_ = 0, Error = 0"}));
    EXPECT_EQ(service_state("Giveio.sys"), "none");
}

TEST_F(Lifecycle, AfterAnyMixOfOverlappingClientsTheDriverIsGoneUnlessItWasThereBefore) {
    struct Case {
        const char* what;
        std::vector<std::string> steps;  // "A+" A comes (UnLock_), "A-" A leaves (Lock_)
    } cases[] = {
        {"first in, first out", {"A+", "B+", "A-", "B-"}},
        {"first in, last out", {"A+", "B+", "B-", "A-"}},
        {"a chain", {"A+", "B+", "A-", "C+", "B-", "C-"}},
        {"three together", {"A+", "B+", "C+", "B-", "A-", "C-"}},
    };
    std::string driver = bin_folder() + "/Giveio.sys";
    for (bool there_before : {false, true}) {
        for (const auto& c : cases) {
            std::string what = std::string(c.what) + (there_before ? ", service there before" : "");
            if (there_before) {
                ASSERT_EQ(pc({"sc", "create", "Giveio.sys", "binPath=", driver, "type=", "kernel"}).status, 0) << what;
            }
            std::map<std::string, std::unique_ptr<Child>> clients;
            for (const auto& step : c.steps) {
                std::string name = step.substr(0, 1);
                if (step[1] == '+') {
                    clients[name] = live_client({"UnLock_", "hold", "Lock_"}, 1);
                    EXPECT_EQ(before_hold_.back().substr(0, 12), "UnLock_ = 0,") << what << " " << step;
                } else {
                    clients[name]->send("\n");
                    EXPECT_EQ(clients[name]->read_line(), "Lock_ = 0, Error = 0") << what << " " << step;
                    EXPECT_EQ(clients[name]->wait(), 0);
                }
            }
            EXPECT_EQ(service_state("Giveio.sys"), there_before ? "running" : "none") << what;
            EXPECT_FALSE(has_key(kTovelan)) << what;
            EXPECT_TRUE(instances().empty()) << what;
            if (there_before) {
                ASSERT_EQ(pc({"sc", "stop", "Giveio.sys"}).status, 0);
                ASSERT_EQ(pc({"sc", "delete", "Giveio.sys"}).status, 0);
            }
        }
    }
}

TEST_F(Lifecycle, OneClientsLockLeavesTheOthersWorking) {
    constexpr const char* kClass = "HKCR\\CLSID\\{D5FF7EB6-E14A-4210-AF47-CE55444FEDD3}";
    auto a = live_client({"UnLock_", "OpenPort(LPT1,0)", "hold", "OpenPort(COM1,0)", "Zapis_Control(1)", "Lock_"}, 2);
    EXPECT_EQ(before_hold_, (Lines{"UnLock_ = 0, Error = 0", "OpenPort = 888, Error = 0"}));
    EXPECT_EQ(client({"UnLock_", "OpenPort(LPT1,0)", "Lock_"}),
              (Lines{"UnLock_ = 0, Error = 1056", "OpenPort = 888, Error = 0", "Lock_ = 0, Error = 0"}));
    // The resolver's server, LPTx and the driver stay for the client still working.
    EXPECT_TRUE(has_key(kClass));
    EXPECT_EQ(pc({"reg", "query", kTovelan, "/v", "LPTx"}).status, 0);
    EXPECT_EQ(service_state("Giveio.sys"), "running");
    a->send("\n");
    EXPECT_EQ(a->read_line(), "OpenPort = 1016, Error = 0");  // a new opening through the resolver
    EXPECT_EQ(a->read_line(), "Zapis_Control = 890, Error = 0");
    EXPECT_EQ(a->read_line(), "Lock_ = 0, Error = 0");
    EXPECT_FALSE(has_key(kClass));
    EXPECT_EQ(service_state("Giveio.sys"), "none");
}

TEST_F(Lifecycle, AnEntryWithTheLongestNameDoesNotHideTheLiveClients) {
    // Sorted before the live clients' entries, and dead.
    ASSERT_EQ(pc({"reg", "add", std::string(kPlayList) + "\\" + std::string(255, 'a'), "/f"}).status, 0);
    auto a = live_client({"UnLock_", "OpenPort(LPT1,0)", "hold", "Zapis_Control(1)", "Lock_"}, 2);
    EXPECT_EQ(client({"UnLock_", "Lock_"}), (Lines{"UnLock_ = 0, Error = 1056", "Lock_ = 0, Error = 0"}));
    EXPECT_EQ(instances().size(), 1u);  // the dead one pruned, the live one counted
    EXPECT_EQ(service_state("Giveio.sys"), "running");
    a->send("\n");
    EXPECT_EQ(a->read_line(), "Zapis_Control = 890, Error = 0");
    EXPECT_EQ(a->read_line(), "Lock_ = 0, Error = 0");
    EXPECT_EQ(service_state("Giveio.sys"), "none");
}

TEST_F(Lifecycle, TwentyClientsCyclingTogetherNeverFail) {
    constexpr int kClients = 20;
    const int cycles = std::getenv("PELMORA_STRESS_CYCLES") ? std::atoi(std::getenv("PELMORA_STRESS_CYCLES")) : 15;
    std::vector<std::unique_ptr<Child>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<Child>(test_program("varezede_probe"),
                                                  std::vector<std::string>{"cycles(" + std::to_string(cycles) + ")"}));
    long failed_calls = 0;
    for (auto& c : clients) {
        std::string output = c->read_all();
        EXPECT_EQ(c->wait(), 0);
        std::string expected = "calls " + std::to_string(5 * cycles) + ", failed 0\n";
        EXPECT_EQ(output, expected);
        if (output != expected) ++failed_calls;
    }
    EXPECT_EQ(failed_calls, 0);
    // All gone with the last of them.
    EXPECT_EQ(service_state("Giveio.sys"), "none");
    EXPECT_FALSE(has_key(kTovelan));
    EXPECT_TRUE(instances().empty());
    EXPECT_FALSE(has_key("HKCR\\CLSID\\{D5FF7EB6-E14A-4210-AF47-CE55444FEDD3}"));
}

TEST_F(Lifecycle, AForeignGiveioServiceIsStartedButNeverRemoved) {
    std::string driver = bin_folder() + "/Giveio.sys";
    ASSERT_EQ(pc({"sc", "create", "Giveio", "binPath=", driver, "type=", "kernel"}).status, 0);
    EXPECT_EQ(client({"UnLock_", "Cteni(0x379)", "Lock_"}),
              (Lines{"UnLock_ = 0, Error = 0", "Cteni = 144, Error = 0",
                     "Lock_ = 0, Error = 3"}));  // Giveio.sys never ran: stopping it fails
    EXPECT_EQ(service_state("Giveio"), "running");
    EXPECT_EQ(service_state("Giveio.sys"), "none");
}

TEST_F(Lifecycle, CrashedClientsAreLeftInPlayListUntilTheNextLock) {
    for (int i = 0; i < 2; ++i) EXPECT_EQ(client({"UnLock_", "die"})[0].substr(0, 9), "UnLock_ =");
    EXPECT_EQ(instances().size(), 2u);
    auto c = live_client({"UnLock_", "hold", "Lock_"}, 1);
    EXPECT_EQ(before_hold_[0], "UnLock_ = 0, Error = 1056");
    EXPECT_EQ(instances().size(), 3u);
    c->send("\n");
    EXPECT_EQ(c->read_line(), "Lock_ = 0, Error = 0");
    EXPECT_TRUE(instances().empty());
}

TEST_F(Lifecycle, UnLockTwiceKeepsTheFirstInstanceUntilTheProcessEnds) {
    auto c = live_client({"UnLock_", "UnLock_", "Lock_", "hold"}, 3);
    EXPECT_EQ(before_hold_[1], "UnLock_ = 0, Error = 1056");
    EXPECT_EQ(before_hold_[2], "Lock_ = 0, Error = 0");
    auto names = instances();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("velnorik_1_", 0), 0u);
    EXPECT_EQ(service_state("Giveio.sys"), "running");
    EXPECT_EQ(zodivaz(), "00");  // the second instance joined the first: it made the service
    c->send("\n");
    EXPECT_EQ(c->wait(), 0);
    // Lock_ without UnLock_: prunes the dead entry and, with nobody left,
    // removes the driver the first instance made.
    EXPECT_EQ(client({"Lock_"}), (Lines{"Lock_ = 0, Error = 0"}));
    EXPECT_TRUE(instances().empty());
    EXPECT_EQ(service_state("Giveio.sys"), "none");
}

TEST_F(Lifecycle, ClientsThatEndedWithoutLockStillSpeakForTheirDriver) {
    EXPECT_EQ(client({"UnLock_", "die"})[0], "UnLock_ = 0, Error = 0");
    // The next client comes alone, and finds the service its predecessor made.
    EXPECT_EQ(client({"UnLock_", "Existuje_Zodivaz", "Lock_"}),
              (Lines{"UnLock_ = 0, Error = 1056", "Existuje_Zodivaz = 0, Error = 0", "Lock_ = 0, Error = 0"}));
    EXPECT_EQ(service_state("Giveio.sys"), "none");
}

TEST_F(Lifecycle, LockWithoutUnLockRemovesADriverThatCountsAsOurs) {
    EXPECT_EQ(client({"UnLock_", "die"})[0], "UnLock_ = 0, Error = 0");
    EXPECT_EQ(service_state("Giveio.sys"), "running");
    EXPECT_EQ(client({"Lock_"}), (Lines{"Lock_ = 0, Error = 0"}));
    EXPECT_EQ(service_state("Giveio.sys"), "none");
    EXPECT_FALSE(has_key(kTovelan));
}

TEST_F(Lifecycle, TheResolversServerMustLoadAndRegister) {
    std::string scratch = (std::filesystem::path(pc_dir()).parent_path() / "installs").string();
    std::string fixtures = std::filesystem::path(test_program("varezede_probe")).parent_path();
    struct Case {
        std::string name, server_dir;
        const char* result;
        Lines expected;
    } cases[] = {
        {"missing", "", nullptr,
         {"LoadLibraryEx: error: The specified module could not be found.", "   GetLastError Code=126",
          "UnLock_ = -1, Error = 101"}},
        {"without entries", fixtures + "/without-entries", nullptr, {"UnLock_ = -1, Error = 102"}},
        {"failing", fixtures + "/fixture-server", "0x80004005", {"UnLock_ = -1, Error = 103"}},
    };
    for (const auto& c : cases) {
        std::string probe = pelmora::varezede::testing::install_folder(scratch + "/" + c.name, c.server_dir);
        if (c.result) setenv("FIXTURE_SERVER_RESULT", c.result, 1);
        auto r = pelmora::testing::run(probe, {"UnLock_"});
        unsetenv("FIXTURE_SERVER_RESULT");
        std::string expected;
        for (const auto& line : c.expected) expected += line + "\n";
        EXPECT_EQ(r.output, expected) << c.name;
        // The instance was registered before anything could fail.
        EXPECT_EQ(service_state("Giveio.sys"), "none") << c.name;
    }
    // Lock_ stops at unregistering: nothing else is done.
    std::string probe = pelmora::varezede::testing::install_folder(scratch + "/missing", "");
    EXPECT_NE(pelmora::testing::run(probe, {"Lock_"}).output.find("Lock_ = -1, Error = 1"), std::string::npos);
}

TEST_F(Lifecycle, ALimitedUserCannotRegisterTheResolverNorInstallTheDriver) {
    ASSERT_EQ(pc({"user", "limited"}).status, 0);
    EXPECT_EQ(client({"UnLock_", "HandleCreateFile", "Lock_"}),
              (Lines{"UnLock_ = -1, Error = 103", "HandleCreateFile = 0, Error = 103", "Lock_ = -1, Error = 2"}));
    EXPECT_EQ(instances().size(), 1u);  // registered before it failed; the process's end makes it dead
    EXPECT_FALSE(has_key("HKCR\\CLSID\\{D5FF7EB6-E14A-4210-AF47-CE55444FEDD3}"));
    EXPECT_EQ(service_state("Giveio.sys"), "none");
}

TEST_F(Lifecycle, ALimitedUserNeverRemovesAnAdministratorsRegistration) {
    constexpr const char* kClass = "HKCR\\CLSID\\{D5FF7EB6-E14A-4210-AF47-CE55444FEDD3}";
    auto a = live_client({"UnLock_", "hold", "OpenPort(LPT1,0)", "Lock_"}, 1);
    ASSERT_EQ(pc({"user", "limited"}).status, 0);
    EXPECT_EQ(client({"UnLock_", "OpenPort(LPT1,0)", "Lock_"}),
              (Lines{"UnLock_ = -1, Error = 103", "OpenPort = 888, Error = 0", "Lock_ = -1, Error = 2"}));
    EXPECT_TRUE(has_key(kClass));
    ASSERT_EQ(pc({"user", "admin"}).status, 0);
    a->send("\n");
    EXPECT_EQ(a->read_line(), "OpenPort = 888, Error = 0");
    EXPECT_EQ(a->read_line(), "Lock_ = 0, Error = 0");
    EXPECT_FALSE(has_key(kClass));

    // Even as the last one out, a limited user cannot remove it.
    EXPECT_EQ(client({"UnLock_", "die"})[0], "UnLock_ = 0, Error = 0");
    ASSERT_EQ(pc({"user", "limited"}).status, 0);
    EXPECT_EQ(client({"Lock_"}), (Lines{"Lock_ = -1, Error = 1"}));
    EXPECT_TRUE(has_key(kClass));
    EXPECT_EQ(service_state("Giveio.sys"), "running");
    ASSERT_EQ(pc({"user", "admin"}).status, 0);
    EXPECT_EQ(client({"Lock_"}), (Lines{"Lock_ = 0, Error = 0"}));
    EXPECT_FALSE(has_key(kClass));
    EXPECT_EQ(service_state("Giveio.sys"), "none");
}

TEST_F(Lifecycle, AServiceMarkedForDeletionStopsUnLock) {
    auto a = live_client({"UnLock_", "hold", "Lock_"}, 1);
    ASSERT_EQ(pc({"sc", "delete", "Giveio.sys"}).status, 0);  // running: only marked
    EXPECT_EQ(service_state("Giveio.sys"), "running");
    // Joining a client that made the service, it leaves Zodivaz_Existuje alone.
    EXPECT_EQ(client({"UnLock_", "Existuje_Zodivaz"}),
              (Lines{"UnLock_ = -1, Error = 1072", "Existuje_Zodivaz = 0, Error = 0"}));
    a->send("\n");
    // Stopped, it goes as marked; deleting it then fails.
    EXPECT_EQ(a->read_line(), "Lock_ = 0, Error = 4");
    EXPECT_EQ(service_state("Giveio.sys"), "none");

    // Found marked by a client that comes alone, it is not that client's to stop.
    ASSERT_EQ(pc({"sc", "create", "Giveio.sys", "binPath=", bin_folder() + "/Giveio.sys", "type=", "kernel"}).status, 0);
    ASSERT_EQ(pc({"sc", "start", "Giveio.sys"}).status, 0);
    ASSERT_EQ(pc({"sc", "delete", "Giveio.sys"}).status, 0);
    EXPECT_EQ(client({"UnLock_", "Existuje_Zodivaz", "Lock_"}),
              (Lines{"UnLock_ = -1, Error = 1072", "Existuje_Zodivaz = 1, Error = 0", "Lock_ = 0, Error = 0"}));
    EXPECT_EQ(service_state("Giveio.sys"), "running");
    ASSERT_EQ(pc({"sc", "stop", "Giveio.sys"}).status, 0);
    EXPECT_EQ(service_state("Giveio.sys"), "none");  // gone once stopped
}

TEST_F(Lifecycle, ADeviceAlreadyThereIsNoteAndAServiceGoneAtTheEndIsCode4) {
    // Another driver made \\.\giveio already: starting ours gives 183.
    ASSERT_EQ(pc({"sc", "create", "Other", "binPath=", bin_folder() + "/Giveio.sys", "type=", "kernel"}).status, 0);
    ASSERT_EQ(pc({"sc", "start", "Other"}).status, 0);
    EXPECT_EQ(client({"UnLock_", "Existuje_Zodivaz", "Cteni(0x379)", "Lock_"}),
              (Lines{"UnLock_ = 0, Error = 183", "Existuje_Zodivaz = 1, Error = 0", "Cteni = 144, Error = 0",
                     "Lock_ = 0, Error = 0"}));
    ASSERT_EQ(pc({"sc", "stop", "Other"}).status, 0);
    ASSERT_EQ(pc({"sc", "delete", "Giveio.sys"}).status, 0);

    // Marked for deletion while its client works, the service goes with the
    // stop, so deleting it afterwards fails.
    auto a = live_client({"UnLock_", "hold", "Lock_"}, 1);
    EXPECT_EQ(before_hold_[0], "UnLock_ = 0, Error = 0");
    ASSERT_EQ(pc({"sc", "delete", "Giveio.sys"}).status, 0);
    a->send("\n");
    EXPECT_EQ(a->read_line(), "Lock_ = 0, Error = 4");
    EXPECT_EQ(service_state("Giveio.sys"), "none");
}

}  // namespace
