// Key paths and names on a scratch PC: open, create and delete any path the
// ANSI functions can be given, and the same bytes as the host gives them, in
// UTF-8 or not.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "pelmora/reg_file.h"
#include "pelmora/registry_store.h"
#include "windows.h"

namespace reg = pelmora::registry;

namespace {

void through_ansi_functions(const std::string& path, const uint8_t* data, size_t size) {
    HKEY key;
    if (RegOpenKeyA(HKEY_CURRENT_USER, path.c_str(), &key) == ERROR_SUCCESS) RegCloseKey(key);
    if (RegCreateKeyA(HKEY_CURRENT_USER, ("Fuzz\\" + path).c_str(), &key) == ERROR_SUCCESS) {
        RegSetValueExA(key, path.c_str(), 0, REG_SZ, data, static_cast<DWORD>(size));
        RegCloseKey(key);
        RegDeleteKeyA(HKEY_CURRENT_USER, ("Fuzz\\" + path).c_str());
    }
}

// A key made is found again by its name, and so is its value.
void through_the_store(const reg::Key& user, const std::string& path) {
    reg::Key made, found;
    if (reg::create_key(user, "Fuzz\\" + path, &made) != ERROR_SUCCESS) return;
    if (reg::open_key(user, "Fuzz\\" + path, &found) != ERROR_SUCCESS || found.id != made.id) abort();
    if (reg::set_value(made, path, REG_BINARY, path) != ERROR_SUCCESS) return;
    std::string data;
    if (reg::query_value(found, path, nullptr, &data) != ERROR_SUCCESS || data != path) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/pelmora-fuzz-XXXXXX";
    if (mkdtemp(dir)) setenv("PELMORA_PC_DIR", dir, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);
    path = path.substr(0, path.find('\0'));
    reg::Root root;
    std::string rest;
    pelmora::regfile::split_key_name(path, &root, &rest);
    through_ansi_functions(path, data, size);
    reg::Key user, scratch;
    reg::root_key(reg::Root::CurrentUser, &user);
    through_the_store(user, path);
    // Each input on the same small registry.
    if (reg::open_key(user, "Fuzz", &scratch) == ERROR_SUCCESS) reg::delete_tree(scratch);
    return 0;
}
