// The registry's ANSI functions: handles of this process over the store, names
// and string data converted between the ANSI code page and the store's forms.
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "advapi32.h"
#include "kernel32.h"
#include "pelmora/registry_store.h"
#include "pelmora/text.h"

namespace {

using pelmora::registry::Key;
using pelmora::registry::Root;

std::mutex handles_mutex;
std::unordered_map<uintptr_t, Key> open_keys;
uintptr_t next_handle = 0x100;

bool predefined_root(HKEY key, Root* root) {
    if (key == HKEY_LOCAL_MACHINE) *root = Root::LocalMachine;
    else if (key == HKEY_CURRENT_USER) *root = Root::CurrentUser;
    else if (key == HKEY_CLASSES_ROOT) *root = Root::ClassesRoot;
    else return false;
    return true;
}

LONG resolve(HKEY handle, Key* key) {
    Root root;
    if (predefined_root(handle, &root)) return pelmora::registry::root_key(root, key);
    std::lock_guard<std::mutex> guard(handles_mutex);
    auto it = open_keys.find(reinterpret_cast<uintptr_t>(handle));
    if (it == open_keys.end()) return ERROR_INVALID_HANDLE;
    *key = it->second;
    return ERROR_SUCCESS;
}

HKEY new_handle(Key key) {
    std::lock_guard<std::mutex> guard(handles_mutex);
    uintptr_t value = next_handle;
    next_handle += 4;  // handle values are multiples of four, as on Windows
    open_keys.emplace(value, std::move(key));
    return reinterpret_cast<HKEY>(value);
}

bool machine_key_refused(const Key& key) { return !pelmora::registry::user_may_change(key); }

std::string to_utf8(LPCSTR ansi) { return ansi ? pelmora::text::ansi_to_utf8(ansi) : std::string(); }

bool is_string_type(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The open or create of one key below another, as RegOpenKeyA and
// RegCreateKeyA share it.
template <typename Operation>
LSTATUS open_sub_key(HKEY parent, LPCSTR sub_key, PHKEY result, Operation operation) {
    if (!result) return ERROR_INVALID_PARAMETER;
    Key base;
    LONG status = resolve(parent, &base);
    if (status != ERROR_SUCCESS) {
        *result = nullptr;
        return status;
    }
    Root root;
    if ((!sub_key || !*sub_key) && predefined_root(parent, &root)) {
        *result = parent;
        return ERROR_SUCCESS;
    }
    Key key;
    status = operation(base, to_utf8(sub_key), &key);
    *result = status == ERROR_SUCCESS ? new_handle(std::move(key)) : nullptr;
    return status;
}

}  // namespace

LSTATUS WINAPI RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result) {
    return open_sub_key(key, sub_key, result, [](const Key& base, const std::string& path, Key* out) {
        return pelmora::registry::open_key(base, path, out);
    });
}

LSTATUS WINAPI RegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result) {
    return open_sub_key(key, sub_key, result, [](const Key& base, const std::string& path, Key* out) {
        // A key that is there is opened; a new one is a change.
        LONG status = pelmora::registry::open_key(base, path, out);
        if (status != ERROR_FILE_NOT_FOUND) return status;
        if (machine_key_refused(base)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
        return pelmora::registry::create_key(base, path, out);
    });
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
    Root root;
    if (predefined_root(key, &root)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(handles_mutex);
    return open_keys.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type,
                                LPBYTE data, LPDWORD data_size) {
    if (reserved || (data && !data_size)) return ERROR_INVALID_PARAMETER;
    Key k;
    LONG status = resolve(key, &k);
    if (status != ERROR_SUCCESS) return status;
    DWORD stored_type = 0;
    std::string stored;
    status = pelmora::registry::query_value(k, to_utf8(value_name), &stored_type, &stored);
    if (status != ERROR_SUCCESS) return status;
    if (is_string_type(stored_type))
        stored = pelmora::text::from_utf16(pelmora::text::from_utf16le_bytes(stored), CP_ACP);
    DWORD needed = static_cast<DWORD>(stored.size());
    if (type) *type = stored_type;
    if (!data) {
        if (data_size) *data_size = needed;
        return ERROR_SUCCESS;
    }
    if (*data_size < needed) {
        *data_size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, stored.data(), needed);
    *data_size = needed;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type,
                              const BYTE* data, DWORD data_size) {
    (void)reserved;
    if (!data && data_size) return ERROR_NOACCESS;
    Key k;
    LONG status = resolve(key, &k);
    if (status != ERROR_SUCCESS) return status;
    if (machine_key_refused(k)) return ERROR_ACCESS_DENIED;
    std::string bytes(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const BYTE*>("")),
                      data_size);
    if (is_string_type(type))
        bytes = pelmora::text::utf16le_bytes(pelmora::text::to_utf16(bytes, CP_ACP));
    return pelmora::registry::set_value(k, to_utf8(value_name), type, bytes);
}

LSTATUS WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                             LPSTR class_name, LPDWORD class_size, PFILETIME last_write_time) {
    if (!name || !name_size || reserved || (class_name && !class_size)) return ERROR_INVALID_PARAMETER;
    Key k;
    LONG status = resolve(key, &k);
    if (status != ERROR_SUCCESS) return status;
    std::string sub;
    int64_t written = 0;
    status = pelmora::registry::enum_subkey(k, index, &sub, &written);
    if (status != ERROR_SUCCESS) return status;
    std::string ansi = pelmora::text::utf8_to_ansi(sub);
    if (*name_size <= ansi.size()) return ERROR_MORE_DATA;
    std::memcpy(name, ansi.c_str(), ansi.size() + 1);
    *name_size = static_cast<DWORD>(ansi.size());
    if (class_name) {
        if (*class_size == 0) return ERROR_MORE_DATA;
        class_name[0] = '\0';
        *class_size = 0;
    }
    if (last_write_time) {
        // 100-ns intervals since 1601.
        uint64_t ft = (static_cast<uint64_t>(written) + 11644473600ULL) * 10000000ULL;
        last_write_time->dwLowDateTime = static_cast<DWORD>(ft);
        last_write_time->dwHighDateTime = static_cast<DWORD>(ft >> 32);
    }
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
    if (!sub_key) return ERROR_INVALID_PARAMETER;
    Key base, doomed;
    LONG status = resolve(key, &base);
    if (status != ERROR_SUCCESS) return status;
    status = pelmora::registry::open_key(base, to_utf8(sub_key), &doomed);
    if (status != ERROR_SUCCESS) return status;
    if (machine_key_refused(doomed)) return ERROR_ACCESS_DENIED;
    return pelmora::registry::delete_key(doomed);
}

LSTATUS WINAPI RegDeleteValueA(HKEY key, LPCSTR value_name) {
    Key k;
    LONG status = resolve(key, &k);
    if (status != ERROR_SUCCESS) return status;
    if (machine_key_refused(k)) return ERROR_ACCESS_DENIED;
    return pelmora::registry::delete_value(k, to_utf8(value_name));
}
