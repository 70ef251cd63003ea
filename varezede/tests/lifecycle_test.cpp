// Taking and giving back port access across real processes: the driver's
// service, the instances in Play_List, and the Tovelan key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <map>
#include <memory>

#include "client.h"
#include "fresh_pc.h"
#include "pelmora/pc.h"
#include "platform_hooks.h"
#include "windows_pc.h"

using pelmora::testing::Child;
using pelmora::testing::create_driver_service;
using pelmora::testing::delete_service;
using pelmora::testing::import_reg;
using pelmora::testing::service_state;
using pelmora::testing::start_service;
using pelmora::testing::stop_service;
using pelmora::testing::test_program;
using pelmora::varezede::testing::client;
using Lines = std::vector<std::string>;

namespace {

// Below HKEY_CURRENT_USER.
constexpr const char* kPlayList = "Control Panel\\Velnorik\\Play_List";
constexpr const char* kTovelan = "Control Panel\\Velnorik\\Tovelan";
constexpr const char* kTovelanReg = "[HKEY_CURRENT_USER\\Control Panel\\Velnorik\\Tovelan]\r\n";
// Below HKEY_CLASSES_ROOT.
constexpr const char* kClass = "CLSID\\{D5FF7EB6-E14A-4210-AF47-CE55444FEDD3}";

class Lifecycle : public pelmora::testing::FreshPc {
protected:
    // A client that has made its first calls and waits at "hold".
    std::unique_ptr<Child> live_client(const std::vector<std::string>& calls, int lines_before_hold) {
        auto c = std::make_unique<Child>(test_program("varezede_probe"), calls, true, "", true);
        for (int i = 0; i < lines_before_hold; ++i) before_hold_.push_back(c->read_line());
        EXPECT_EQ(c->read_line(), "holding");
        return c;
    }
    std::vector<std::string> instances() { return pelmora::testing::subkey_names(HKEY_CURRENT_USER, kPlayList); }
    static bool has_key(HKEY root, const char* key) { return pelmora::testing::key_exists(root, key); }
    // Zodivaz_Existuje's bytes in hex; "none" when it is not there.
    std::string zodivaz() {
        auto value = pelmora::testing::read_value(HKEY_CURRENT_USER, kTovelan, "Zodivaz_Existuje");
        if (value.status != ERROR_SUCCESS) return "none";
        if (value.type != REG_BINARY) return "type " + std::to_string(value.type);
        std::string hex;
        char byte[3];
        for (unsigned char b : value.data) {
            std::snprintf(byte, sizeof byte, "%02X", b);
            hex += byte;
        }
        return hex;
    }
    std::string bin_folder() { return std::filesystem::path(pelmora::testing::bin_program("Giveio.sys")).parent_path(); }
    void kill_at_every_point_of_unlock(bool there_before);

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

    ASSERT_TRUE(import_reg(std::string(kTovelanReg) + "\"LPTx\"=dword:12340378\r\n"));
    a->send("\n");
    EXPECT_EQ(a->read_line(), "Zapis_Control = 890, Error = 0");
    EXPECT_EQ(a->read_line(), "Lock_ = 0, Error = 0");
    EXPECT_EQ(a->read_line(), "HandleCreateFile = 0, Error = 0");
    EXPECT_EQ(a->wait(), 0);
    auto hardware = pelmora::testing::pc_hardware().state();
    ASSERT_TRUE(hardware);
    EXPECT_EQ(hardware->port.control, 0x78);  // the low byte
    EXPECT_EQ(service_state("Giveio.sys"), "none");
    EXPECT_FALSE(has_key(HKEY_CURRENT_USER, kTovelan));
    EXPECT_TRUE(instances().empty());
    EXPECT_TRUE(has_key(HKEY_CURRENT_USER, kPlayList));  // the list itself stays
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
    EXPECT_FALSE(has_key(HKEY_CURRENT_USER, kTovelan));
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
                ASSERT_EQ(create_driver_service("Giveio.sys", driver), ERROR_SUCCESS) << what;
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
            EXPECT_FALSE(has_key(HKEY_CURRENT_USER, kTovelan)) << what;
            EXPECT_TRUE(instances().empty()) << what;
            if (there_before) {
                ASSERT_EQ(stop_service("Giveio.sys"), ERROR_SUCCESS);
                ASSERT_EQ(delete_service("Giveio.sys"), ERROR_SUCCESS);
            }
        }
    }
}

TEST_F(Lifecycle, OneClientsLockLeavesTheOthersWorking) {
    auto a = live_client({"UnLock_", "OpenPort(LPT1,0)", "hold", "OpenPort(COM1,0)", "Zapis_Control(1)", "Lock_"}, 2);
    EXPECT_EQ(before_hold_, (Lines{"UnLock_ = 0, Error = 0", "OpenPort = 888, Error = 0"}));
    EXPECT_EQ(client({"UnLock_", "OpenPort(LPT1,0)", "Lock_"}),
              (Lines{"UnLock_ = 0, Error = 1056", "OpenPort = 888, Error = 0", "Lock_ = 0, Error = 0"}));
    // The resolver's server, LPTx and the driver stay for the client still working.
    EXPECT_TRUE(has_key(HKEY_CLASSES_ROOT, kClass));
    EXPECT_EQ(pelmora::testing::read_value(HKEY_CURRENT_USER, kTovelan, "LPTx").status, ERROR_SUCCESS);
    EXPECT_EQ(service_state("Giveio.sys"), "running");
    a->send("\n");
    EXPECT_EQ(a->read_line(), "OpenPort = 1016, Error = 0");  // a new opening through the resolver
    EXPECT_EQ(a->read_line(), "Zapis_Control = 890, Error = 0");
    EXPECT_EQ(a->read_line(), "Lock_ = 0, Error = 0");
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, kClass));
    EXPECT_EQ(service_state("Giveio.sys"), "none");
}

TEST_F(Lifecycle, AnEntryWithTheLongestNameDoesNotHideTheLiveClients) {
    // Sorted before the live clients' entries, and dead.
    ASSERT_TRUE(import_reg("[HKEY_CURRENT_USER\\" + std::string(kPlayList) + "\\" + std::string(255, 'a') + "]\r\n"));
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
    EXPECT_FALSE(has_key(HKEY_CURRENT_USER, kTovelan));
    EXPECT_TRUE(instances().empty());
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, kClass));
}

TEST_F(Lifecycle, AForeignGiveioServiceIsStartedButNeverRemoved) {
    std::string driver = bin_folder() + "/Giveio.sys";
    ASSERT_EQ(create_driver_service("Giveio", driver), ERROR_SUCCESS);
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
    EXPECT_FALSE(has_key(HKEY_CURRENT_USER, kTovelan));
}

// The folders of the libraries this process has loaded, and the program folder.
std::string library_folders() {
    std::set<std::string> folders = {std::filesystem::path(pelmora::testing::bin_program("varezede.dll")).parent_path()};
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        size_t path = line.find('/');
        if (path != std::string::npos && line.find(".so", path) != std::string::npos)
            folders.insert(std::filesystem::path(line.substr(path)).parent_path());
    }
    std::string joined;
    for (const auto& f : folders) joined += (joined.empty() ? "" : ":") + f;
    return joined;
}

// A client killed (SIGKILL, by gdb) where UnLock_ makes its nth call of
// function; false, with what gdb said, when it never got there.
bool killed_in_unlock(const std::string& function, int nth, std::string* said) {
    // A driver is loaded as /proc/self/fd/N, a name gdb would open as one of
    // its own descriptors and wait on: gdb finds libraries by file name instead.
    std::vector<std::string> args = {"-nx", "-batch", "-iex", "set sysroot /nonexistent", "-iex",
                                     "set solib-search-path " + library_folders(), "-ex", "set breakpoint pending on",
                                     "-ex", "break UnLock_", "-ex", "run", "-ex", "break " + function};
    if (nth > 1) args.insert(args.end(), {"-ex", "ignore 2 " + std::to_string(nth - 1)});
    args.insert(args.end(), {"-ex", "continue", "-ex", "kill", "--args", test_program("varezede_probe"), "UnLock_"});
    *said = pelmora::testing::run("/usr/bin/gdb", args).output;
    return said->find("Breakpoint 2, " + function) != std::string::npos &&
           said->find("UnLock_ =") == std::string::npos && said->find("killed]") != std::string::npos;
}

// Kills a client at each point of UnLock_, then lets the next client come
// and go: a service that was there before any client stays, and one the
// clients made goes with the last of them.
void Lifecycle::kill_at_every_point_of_unlock(bool there_before) {
    struct KillPoint {
        const char* function;
        int nth;
    } points[] = {
        {"CreateMutexA", 2},    // the clients' lock held, no instance yet
        {"RegCreateKeyA", 1},   // its mutex made, its Play_List entry not
        {"LoadLibraryExA", 1},  // registering the resolver
        {"OpenSCManagerA", 1},
        {"CreateServiceA", 1},
        {"StartServiceA", 1},
        {"CreateFileA", 1},     // the service started, the device not opened
    };
    std::string driver = bin_folder() + "/Giveio.sys";
    for (const auto& p : points) {
        std::string what = std::string(p.function) + " #" + std::to_string(p.nth);
        if (there_before) {
            ASSERT_EQ(create_driver_service("Giveio.sys", driver), ERROR_SUCCESS) << what;
            ASSERT_EQ(start_service("Giveio.sys"), ERROR_SUCCESS) << what;
        }
        std::string said;
        ASSERT_TRUE(killed_in_unlock(p.function, p.nth, &said)) << what << "\n" << said;
        EXPECT_EQ(client({"UnLock_", "Lock_"}).size(), 2u) << what;
        EXPECT_EQ(service_state("Giveio.sys"), there_before ? "running" : "none") << what;
        EXPECT_FALSE(has_key(HKEY_CURRENT_USER, kTovelan)) << what;
        EXPECT_TRUE(instances().empty()) << what;
        if (there_before) {
            ASSERT_EQ(stop_service("Giveio.sys"), ERROR_SUCCESS) << what;
            ASSERT_EQ(delete_service("Giveio.sys"), ERROR_SUCCESS) << what;
        }
    }
}

TEST_F(Lifecycle, AClientKilledAnywhereInUnLockNeverRemovesTheUsersOwnService) {
    kill_at_every_point_of_unlock(true);
}

TEST_F(Lifecycle, AClientKilledAnywhereInUnLockLeavesNoServiceOfTheClientsBehind) {
    kill_at_every_point_of_unlock(false);
}

TEST_F(Lifecycle, OnlyTheRecordThatTheClientsMadeTheServiceLetsTheLastOneRemoveIt) {
    std::string driver = bin_folder() + "/Giveio.sys";
    struct Case {
        const char* value;  // as .reg data; nullptr: no value at all
        const char* service;
    } cases[] = {
        {nullptr, "running"},         // no client said whose it is
        {"hex:00", "none"},           // a client made it
        {"hex:01", "running"},
        {"hex:00,00", "running"},
        {"dword:00000000", "running"},
    };
    for (const auto& c : cases) {
        std::string what = c.value ? c.value : "no value";
        ASSERT_EQ(create_driver_service("Giveio.sys", driver), ERROR_SUCCESS);
        ASSERT_EQ(start_service("Giveio.sys"), ERROR_SUCCESS);
        if (c.value) {
            ASSERT_TRUE(import_reg(std::string(kTovelanReg) + "\"Zodivaz_Existuje\"=" + c.value + "\r\n"));
        }
        EXPECT_EQ(client({"Lock_"}), (Lines{"Lock_ = 0, Error = 0"})) << what;
        EXPECT_EQ(service_state("Giveio.sys"), c.service) << what;
        EXPECT_FALSE(has_key(HKEY_CURRENT_USER, kTovelan)) << what;
        if (service_state("Giveio.sys") != "none") {
            ASSERT_EQ(stop_service("Giveio.sys"), ERROR_SUCCESS);
            ASSERT_EQ(delete_service("Giveio.sys"), ERROR_SUCCESS);
        }
    }
}

TEST_F(Lifecycle, WithoutTheClientsLockNothingSharedIsTouched) {
    // A folder stands where the lock's object would be made.
    ASSERT_TRUE(pelmora::testing::pc_hardware().state());  // the PC laid out, its hardware with it
    std::filesystem::path objects = std::filesystem::path(pc_dir()) / "objects";
    mkdir(objects.c_str(), 0700);
    ASSERT_EQ(mkdir((objects / "m_velnorik_lock").c_str(), 0700), 0);
    Lines calls = client({"UnLock_", "Lock_"});
    // The PC says what stands in the way, and how to mend it.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "varezede_probe: the emulated PC cannot be used: " + (objects / "m_velnorik_lock").string() +
                            " is a folder where a file belongs: remove it");
    for (const auto& [line, name] : {std::pair{calls[1], "UnLock_"}, std::pair{calls[2], "Lock_"}}) {
        EXPECT_EQ(line.rfind(std::string(name) + " = -1, Error = ", 0), 0u) << line;
        EXPECT_NE(line, std::string(name) + " = -1, Error = 0");
    }
    EXPECT_TRUE(instances().empty());
    EXPECT_EQ(service_state("Giveio.sys"), "none");
    EXPECT_FALSE(has_key(HKEY_CURRENT_USER, kTovelan));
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
    ASSERT_EQ(pelmora::pc::set_setting("user", "limited"), ERROR_SUCCESS);
    EXPECT_EQ(client({"UnLock_", "HandleCreateFile", "Lock_"}),
              (Lines{"UnLock_ = -1, Error = 103", "HandleCreateFile = 0, Error = 103", "Lock_ = -1, Error = 2"}));
    EXPECT_EQ(instances().size(), 1u);  // registered before it failed; the process's end makes it dead
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, kClass));
    EXPECT_EQ(service_state("Giveio.sys"), "none");
}

TEST_F(Lifecycle, ALimitedUserNeverRemovesAnAdministratorsRegistration) {
    auto a = live_client({"UnLock_", "hold", "OpenPort(LPT1,0)", "Lock_"}, 1);
    ASSERT_EQ(pelmora::pc::set_setting("user", "limited"), ERROR_SUCCESS);
    EXPECT_EQ(client({"UnLock_", "OpenPort(LPT1,0)", "Lock_"}),
              (Lines{"UnLock_ = -1, Error = 103", "OpenPort = 888, Error = 0", "Lock_ = -1, Error = 2"}));
    EXPECT_TRUE(has_key(HKEY_CLASSES_ROOT, kClass));
    ASSERT_EQ(pelmora::pc::set_setting("user", "admin"), ERROR_SUCCESS);
    a->send("\n");
    EXPECT_EQ(a->read_line(), "OpenPort = 888, Error = 0");
    EXPECT_EQ(a->read_line(), "Lock_ = 0, Error = 0");
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, kClass));

    // Even as the last one out, a limited user cannot remove it.
    EXPECT_EQ(client({"UnLock_", "die"})[0], "UnLock_ = 0, Error = 0");
    ASSERT_EQ(pelmora::pc::set_setting("user", "limited"), ERROR_SUCCESS);
    EXPECT_EQ(client({"Lock_"}), (Lines{"Lock_ = -1, Error = 1"}));
    EXPECT_TRUE(has_key(HKEY_CLASSES_ROOT, kClass));
    EXPECT_EQ(service_state("Giveio.sys"), "running");
    ASSERT_EQ(pelmora::pc::set_setting("user", "admin"), ERROR_SUCCESS);
    EXPECT_EQ(client({"Lock_"}), (Lines{"Lock_ = 0, Error = 0"}));
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, kClass));
    EXPECT_EQ(service_state("Giveio.sys"), "none");
}

TEST_F(Lifecycle, AServiceMarkedForDeletionStopsUnLock) {
    auto a = live_client({"UnLock_", "hold", "Lock_"}, 1);
    ASSERT_EQ(delete_service("Giveio.sys"), ERROR_SUCCESS);  // running: only marked
    EXPECT_EQ(service_state("Giveio.sys"), "running");
    // Joining a client that made the service, it leaves Zodivaz_Existuje alone.
    EXPECT_EQ(client({"UnLock_", "Existuje_Zodivaz"}),
              (Lines{"UnLock_ = -1, Error = 1072", "Existuje_Zodivaz = 0, Error = 0"}));
    a->send("\n");
    // Stopped, it goes as marked; deleting it then fails.
    EXPECT_EQ(a->read_line(), "Lock_ = 0, Error = 4");
    EXPECT_EQ(service_state("Giveio.sys"), "none");

    // Found marked by a client that comes alone, it is not that client's to stop.
    ASSERT_EQ(create_driver_service("Giveio.sys", bin_folder() + "/Giveio.sys"), ERROR_SUCCESS);
    ASSERT_EQ(start_service("Giveio.sys"), ERROR_SUCCESS);
    ASSERT_EQ(delete_service("Giveio.sys"), ERROR_SUCCESS);
    EXPECT_EQ(client({"UnLock_", "Existuje_Zodivaz", "Lock_"}),
              (Lines{"UnLock_ = -1, Error = 1072", "Existuje_Zodivaz = 1, Error = 0", "Lock_ = 0, Error = 0"}));
    EXPECT_EQ(service_state("Giveio.sys"), "running");
    ASSERT_EQ(stop_service("Giveio.sys"), ERROR_SUCCESS);
    EXPECT_EQ(service_state("Giveio.sys"), "none");  // gone once stopped
}

TEST_F(Lifecycle, ADeviceAlreadyThereIsNoteAndAServiceGoneAtTheEndIsCode4) {
    // Another driver made \\.\giveio already: starting ours gives 183.
    ASSERT_EQ(create_driver_service("Other", bin_folder() + "/Giveio.sys"), ERROR_SUCCESS);
    ASSERT_EQ(start_service("Other"), ERROR_SUCCESS);
    EXPECT_EQ(client({"UnLock_", "Existuje_Zodivaz", "Cteni(0x379)", "Lock_"}),
              (Lines{"UnLock_ = 0, Error = 183", "Existuje_Zodivaz = 1, Error = 0", "Cteni = 144, Error = 0",
                     "Lock_ = 0, Error = 0"}));
    ASSERT_EQ(stop_service("Other"), ERROR_SUCCESS);
    ASSERT_EQ(delete_service("Giveio.sys"), ERROR_SUCCESS);

    // Marked for deletion while its client works, the service goes with the
    // stop, so deleting it afterwards fails.
    auto a = live_client({"UnLock_", "hold", "Lock_"}, 1);
    EXPECT_EQ(before_hold_[0], "UnLock_ = 0, Error = 0");
    ASSERT_EQ(delete_service("Giveio.sys"), ERROR_SUCCESS);
    a->send("\n");
    EXPECT_EQ(a->read_line(), "Lock_ = 0, Error = 4");
    EXPECT_EQ(service_state("Giveio.sys"), "none");
}

// The PC on a tmpfs of the test's own with few inodes, mounted in a mount
// namespace of this process that the clients it starts share.
class FewInodes : public Lifecycle {
protected:
    void SetUp() override {
        Lifecycle::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
        disk_ = std::filesystem::path(pc_dir()).parent_path() / "disk";
        std::filesystem::create_directory(disk_);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,nr_inodes=64,mode=0700") != 0)
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
        Lifecycle::TearDown();
    }
    // Takes every inode of the disk but left.
    void take_inodes_but(int left) {
        std::filesystem::path filler = disk_ / "filler";
        ASSERT_EQ(mkdir(filler.c_str(), 0700), 0);
        int n = 0;
        for (;; ++n) {
            int fd = open((filler / std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) break;
            close(fd);
        }
        ASSERT_EQ(errno, ENOSPC);
        for (int i = 0; i < left && i < n; ++i) ASSERT_EQ(unlink((filler / std::to_string(n - 1 - i)).c_str()), 0);
    }
    void free_inodes() { std::filesystem::remove_all(disk_ / "filler"); }
    // A new PC folder on the disk, laid out with its hardware; the last one gone.
    void fresh_pc_on_disk() {
        pelmora::testing::reset_pc();  // this process lets go of the last one first
        std::filesystem::remove_all(disk_ / "pc");
        setenv("PELMORA_PC_DIR", (disk_ / "pc").c_str(), 1);
        ASSERT_TRUE(pelmora::testing::pc_hardware().state());
    }

    std::filesystem::path disk_;
    bool mounted_ = false;
};

// A client either has its instance and the clients' lock, or it fails with
// the code of why not: never does it go on where the others cannot see it.
// The inodes run short while it comes, or while another comes, one more each
// round on a PC afresh until every need of the clients is met.
TEST_F(FewInodes, AClientThatCannotLockOrRegisterFailsAndNeverCostsAnotherItsDriver) {
    bool all_came = false;
    for (int left = 0; left < 10 && !all_came; ++left) {
        all_came = true;
        for (char short_one : {'A', 'B'}) {
            std::string what = std::string(1, short_one) + " comes with " + std::to_string(left) + " inodes left";
            fresh_pc_on_disk();
            if (short_one == 'A') take_inodes_but(left);
            auto a = live_client({"UnLock_", "hold", "Cteni(0x379)", "Lock_"}, 1);
            if (short_one == 'A') free_inodes();
            else take_inodes_but(left);
            Lines b = client({"UnLock_", "Lock_"});
            if (short_one == 'B') free_inodes();
            std::string a_unlock = before_hold_.back();
            for (const std::string& unlock : {a_unlock, b.at(0)}) {
                if (unlock.rfind("UnLock_ = 0, ", 0) == 0) continue;
                all_came = false;
                EXPECT_EQ(unlock.rfind("UnLock_ = -1, Error = ", 0), 0u) << what << ": " << unlock;
                EXPECT_NE(unlock, "UnLock_ = -1, Error = 0") << what;
            }
            if (a_unlock.rfind("UnLock_ = 0, ", 0) == 0) {
                EXPECT_EQ(service_state("Giveio.sys"), "running") << what;  // still A's
            }
            a->send("\n");
            std::string a_read = a->read_line(), a_lock = a->read_line();
            EXPECT_EQ(a->wait(), 0) << what;
            if (a_unlock.rfind("UnLock_ = 0, ", 0) == 0) {
                EXPECT_EQ(a_read, "Cteni = 144, Error = 0") << what;
            }
            EXPECT_EQ(a_lock, "Lock_ = 0, Error = 0") << what;
            EXPECT_EQ(service_state("Giveio.sys"), "none") << what;
            EXPECT_TRUE(instances().empty()) << what;
        }
    }
    EXPECT_TRUE(all_came);
}

}  // namespace
