// Key and value names as the store takes them from the host, in UTF-8:
// measured in UTF-16 units as Windows measures them, and bytes that are not
// UTF-8 refused rather than folded into another name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fresh_pc.h"
#include "pelmora/registry_store.h"
#include "win_errors.h"

namespace reg = pelmora::registry;

namespace {

class RegistryNames : public pelmora::testing::FreshPc {
protected:
    static reg::Key user() {
        reg::Key key;
        reg::root_key(reg::Root::CurrentUser, &key);
        return key;
    }
};

std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
const std::string kCzech = "\xC4\x8D";          // U+010D: one unit, two bytes

struct NameCase {
    const char* what;
    std::string name;
    LONG create;
    LONG open;   // once create has run
    LONG value;  // set, then queried
};

}  // namespace

TEST_F(RegistryNames, AreUtf8MeasuredInUtf16Units) {
    constexpr LONG ok = ERROR_SUCCESS, bad = ERROR_INVALID_PARAMETER, none = ERROR_FILE_NOT_FOUND;
    const std::vector<NameCase> cases = {
        {"255 two-byte characters", repeated(kCzech, 255), ok, ok, ok},
        {"127 surrogate pairs and one", repeated(kEmoji, 127) + "a", ok, ok, ok},
        {"128 surrogate pairs", repeated(kEmoji, 128), bad, none, ok},
        {"256 characters", std::string(256, 'n'), bad, none, ok},
        {"continuation bytes", "a" + std::string(5000, '\x80'), bad, bad, bad},
        {"a byte that begins nothing", "x\xFF", bad, bad, bad},
        {"another", "x\xFE", bad, bad, bad},
        {"a sequence cut short", "x\xC4", bad, bad, bad},
        {"an overlong slash", "x\xC0\xAF", bad, bad, bad},
        {"a lone surrogate", "x\xED\xA0\x80", bad, bad, bad},
        // Valid neighbours of the bytes above are two names.
        {"y with diaeresis", "x\xC3\xBF", ok, ok, ok},
        {"thorn", "x\xC3\xBE", ok, ok, ok},
    };
    reg::Key names;
    ASSERT_EQ(reg::create_key(user(), "Names", &names), ERROR_SUCCESS);
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        reg::Key made;
        EXPECT_EQ(reg::create_key(names, c.name, &made), c.create);
        EXPECT_EQ(reg::create_key(names, c.name + "\\below", &made), c.create);
        reg::Key opened;
        EXPECT_EQ(reg::open_key(names, c.name, &opened), c.open);
        EXPECT_EQ(reg::set_value(names, c.name, 1, c.name), c.value);
        std::string data;
        EXPECT_EQ(reg::query_value(names, c.name, nullptr, &data), c.value);
        if (c.value == ERROR_SUCCESS) {
            EXPECT_EQ(data, c.name);
        }
    }
    // Only what was taken is there, each under its own name.
    std::vector<std::string> stored;
    ASSERT_EQ(reg::list_subkeys(names, &stored), ERROR_SUCCESS);
    std::vector<reg::Value> values;
    ASSERT_EQ(reg::list_values(names, &values), ERROR_SUCCESS);
    size_t keys = 0;
    std::vector<std::string> taken;
    for (const NameCase& c : cases) {
        keys += c.create == ERROR_SUCCESS;
        if (c.value == ERROR_SUCCESS) taken.push_back(c.name);
    }
    EXPECT_EQ(stored.size(), keys);
    ASSERT_EQ(values.size(), taken.size());
    for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(values[i].name, taken[i]) << i;
}

TEST_F(RegistryNames, ValueNamesHoldAtMost16383Units) {
    reg::Key key;
    ASSERT_EQ(reg::create_key(user(), "Values", &key), ERROR_SUCCESS);
    const std::string longest = repeated(kEmoji, 8191) + "a";
    EXPECT_EQ(reg::set_value(key, longest, 1, "x"), ERROR_SUCCESS);
    EXPECT_EQ(reg::query_value(key, longest, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(reg::set_value(key, repeated(kEmoji, 8192), 1, "x"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(reg::delete_value(key, "v\xFF"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(reg::delete_value(key, longest), ERROR_SUCCESS);
}
