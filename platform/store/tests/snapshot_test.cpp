// What a process remembers of the store after its own writes is what the
// store holds: after each change, the registry as this process reads it
// from memory is the registry as a fresh connection reads it.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "fresh_pc.h"
#include "platform_hooks.h"
#include "pelmora/reg_file.h"
#include "pelmora/registry_store.h"
#include "win_errors.h"

namespace reg = pelmora::registry;

namespace {

class Snapshot : public pelmora::testing::FreshPc {
protected:
    void TearDown() override {
        pelmora::testing::set_reads_before_snapshot(16);
        FreshPc::TearDown();
    }
    static reg::Key user() {
        reg::Key key;
        reg::root_key(reg::Root::CurrentUser, &key);
        return key;
    }
    static reg::Key key(const char* path) {
        reg::Key found;
        EXPECT_EQ(reg::open_key(user(), path, &found), ERROR_SUCCESS) << path;
        return found;
    }
    // Every key below HKCU with its subkeys in order, their times, and its
    // values in order.
    static std::string tree() {
        std::ostringstream out;
        reg::walk_tree(user(), [&](const reg::WalkStep& step) {
            out << "[" << step.path << "]\n";
            std::string name;
            int64_t written = 0;
            for (DWORD i = 0; reg::enum_subkey(step.key, i, &name, &written) == ERROR_SUCCESS; ++i)
                out << "  sub " << name << " " << written << "\n";
            std::vector<reg::Value> values;
            reg::list_values(step.key, &values);
            for (const auto& v : values) {
                DWORD type = 0;
                std::string data;
                reg::query_value(step.key, v.name, &type, &data);
                out << "  " << v.name << " " << v.type << "/" << type << " " << data << "\n";
            }
            return true;
        });
        return out.str();
    }
};

}  // namespace

TEST_F(Snapshot, AfterItsOwnWritesAProcessReadsWhatTheStoreHolds) {
    pelmora::testing::set_reads_before_snapshot(1);
    reg::Key made;
    const std::function<LONG()> steps[] = {
        [&] { return reg::create_key(user(), "Software\\A\\B\\C", &made); },
        [&] { return reg::set_value(key("Software\\A\\B"), "x", 4, "1234"); },
        [&] { return reg::set_value(key("Software\\A\\B"), "Y", 1, "yy"); },
        [&] { return reg::set_value(key("Software\\A\\B"), "X", 3, "first place, new case kept"); },
        [&] { return reg::create_key(user(), "Software\\A\\a2", &made); },
        [&] { return reg::create_key(user(), "Software\\A\\A1", &made); },
        [&] { return reg::delete_value(key("Software\\A\\B"), "x"); },
        [&] { return reg::delete_key(key("Software\\A\\B\\C")); },
        [&] { return reg::create_key(user(), "Software\\A\\B\\C\\D", &made); },
        [&] { return reg::delete_tree(key("Software\\A\\B")); },
        [&]() -> LONG {
            // Nested writes, the inner one failing: only the outer is kept.
            reg::Transaction outer;
            reg::create_key(user(), "Software\\T\\Kept", &made);
            reg::Key doomed;
            reg::open_key(user(), "Software\\T", &doomed);
            EXPECT_EQ(reg::delete_key(doomed), ERROR_ACCESS_DENIED);
            return outer.commit();
        },
        [&]() -> LONG {
            std::vector<pelmora::regfile::Entry> entries;
            std::string error;
            pelmora::regfile::parse("REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\T\\Imp]\r\n\"v\"=dword:7\r\n"
                                    "[-HKEY_CURRENT_USER\\Software\\T\\Kept]\r\n", &entries, &error);
            return pelmora::regfile::apply(entries, &error);
        },
        [&]() -> LONG {
            // An inner write undone after its changes were read within it:
            // the outer one keeps none of them. Read first, so that the
            // write begins on a snapshot.
            tree();
            reg::Transaction outer;
            std::vector<pelmora::regfile::Entry> entries;
            std::string error;
            const std::string inner = "[HKEY_CURRENT_USER\\Software\\Inner]\r\n";
            EXPECT_TRUE(pelmora::regfile::parse("REGEDIT4\r\n" + inner + "\"v\"=dword:7\r\n" + inner + "\"" +
                                                    std::string(16384, 'n') + "\"=dword:1\r\n",
                                                &entries, &error)) << error;
            EXPECT_EQ(pelmora::regfile::apply(entries, &error), ERROR_INVALID_PARAMETER);
            reg::create_key(user(), "Software\\Outer", &made);
            return outer.commit();
        },
        [&]() -> LONG {
            // Undone: nothing of it may be remembered.
            reg::Transaction undone;
            reg::create_key(user(), "Software\\Undone", &made);
            return ERROR_SUCCESS;
        },
    };
    int step = 0;
    for (const auto& change : steps) {
        ++step;
        ASSERT_EQ(change(), ERROR_SUCCESS) << "step " << step;
        std::string remembered = tree();
        pelmora::testing::close_store();
        pelmora::testing::set_reads_before_snapshot(0);
        std::string stored = tree();
        EXPECT_EQ(remembered, stored) << "step " << step;
        pelmora::testing::set_reads_before_snapshot(1);
    }
}
