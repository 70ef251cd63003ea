// The registry store of the emulated PC: keys and values in one SQLite
// database, with the semantics of the Windows registry that the system relies
// on. Names are UTF-8 here (other bytes are ERROR_INVALID_PARAMETER); string
// data is kept as Windows keeps it, UTF-16LE.
// Every call gives a Win32 error code; nothing throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "win_types.h"

namespace pelmora::registry {

enum class Root { LocalMachine, CurrentUser, ClassesRoot };

// A root's name as the registry shows it, "HKEY_LOCAL_MACHINE".
PELMORA_API_CXX std::string root_name(Root root);
// The root a user names, by that name or its short form ("HKLM"), in any
// case; false for a name of no root.
PELMORA_API_CXX bool root_by_name(std::string_view name, Root* root);

// Windows' limits: a key's name is at most 255 UTF-16 units, and a key lies at
// most 512 levels below its root. Creating one beyond them is
// ERROR_INVALID_PARAMETER.
constexpr size_t kMaxKeyNameChars = 255;
constexpr int kMaxKeyDepth = 512;

// A key as the store knows it: its row, whose id is never given to another
// key, how many levels it lies below its root, and whether that root is
// HKEY_LOCAL_MACHINE.
struct Key {
    int64_t id = 0;
    int depth = 0;
    bool machine = false;
};

struct Value {
    std::string name;  // "" is the default value
    DWORD type = 0;
    std::string data;  // the raw bytes
};

PELMORA_API_CXX LONG root_key(Root root, Key* key);
// Path is relative to parent, components separated by backslashes.
PELMORA_API_CXX LONG open_key(const Key& parent, std::string_view path, Key* key);
PELMORA_API_CXX LONG create_key(const Key& parent, std::string_view path, Key* key);
// Refuses a key that has subkeys (ERROR_ACCESS_DENIED), as Windows does.
PELMORA_API_CXX LONG delete_key(const Key& key);
PELMORA_API_CXX LONG enum_subkey(const Key& key, DWORD index, std::string* name,
                                 int64_t* last_write_seconds = nullptr);
PELMORA_API_CXX LONG list_subkeys(const Key& key, std::vector<std::string>* names);
PELMORA_API_CXX LONG list_values(const Key& key, std::vector<Value>* values);
PELMORA_API_CXX LONG query_value(const Key& key, std::string_view name, DWORD* type,
                                 std::string* data);
PELMORA_API_CXX LONG set_value(const Key& key, std::string_view name, DWORD type,
                               std::string_view data);
PELMORA_API_CXX LONG delete_value(const Key& key, std::string_view name);
// The key's name as the user sees it, "HKEY_LOCAL_MACHINE\\SYSTEM\\...".
PELMORA_API_CXX LONG key_full_name(const Key& key, std::string* name);

// A whole tree deleted at once (reg delete, [-KEY] in a .reg file).
PELMORA_API_CXX LONG delete_tree(const Key& key);

// Whether the PC's user may change the key: a limited user changes nothing
// of the machine's (HKEY_LOCAL_MACHINE, the classes with it). The Windows
// functions keep to it; the store's own functions, for pelmora-pc, do not.
PELMORA_API_CXX bool user_may_change(const Key& key);

// One key met on a walk: its path below the walk's start ("" for the start)
// and the key above it (nullptr for the start).
struct WalkStep {
    const Key& key;
    std::string_view path;
    const Key* parent;
};
// Visits start and every key below it, each key before its subkeys, subkeys
// in enumeration order. The walk keeps its place on the heap, not the stack,
// and what it keeps grows with the depth, not with its square. visit returns
// false to end the walk there. A key deleted meanwhile is passed over.
PELMORA_API_CXX LONG walk_tree(const Key& start, const std::function<bool(const WalkStep&)>& visit);

// Runs several changes as one transaction (a .reg import): all or nothing.
class PELMORA_API_CXX Transaction {
public:
    Transaction();
    ~Transaction();  // rolls back unless committed
    LONG status() const { return status_; }
    LONG commit();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    LONG status_;
    bool open_ = false;
};

// Copies the store's log into the database and begins the log afresh: the
// work of the helper program that the PC's programs leave it to.
PELMORA_API_CXX LONG checkpoint_log();

// From here on this process reads the registry and the PC's settings from a
// copy in memory of the store as it stands now, and every change of them is
// refused (ERROR_ACCESS_DENIED); the store's files are let go of and never
// opened again. *why when the copy cannot be made: then nothing changed.
LONG freeze_store(std::string* why);

// Convenience for the platform's own settings: a REG_SZ read into UTF-8.
PELMORA_API_CXX LONG read_string_value(Root root, std::string_view path, std::string_view name,
                                       std::string* value);


}  // namespace pelmora::registry
