// Key paths and names on a scratch PC: open, create and delete any path the
// ANSI functions can be given.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "pelmora/reg_file.h"
#include "windows.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/pelmora-fuzz-XXXXXX";
    if (mkdtemp(dir)) setenv("PELMORA_PC_DIR", dir, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);
    path = path.substr(0, path.find('\0'));
    pelmora::registry::Root root;
    std::string rest;
    pelmora::regfile::split_key_name(path, &root, &rest);
    HKEY key;
    if (RegOpenKeyA(HKEY_CURRENT_USER, path.c_str(), &key) == ERROR_SUCCESS) RegCloseKey(key);
    if (RegCreateKeyA(HKEY_CURRENT_USER, ("Fuzz\\" + path).c_str(), &key) == ERROR_SUCCESS) {
        RegSetValueExA(key, path.c_str(), 0, REG_SZ, data, static_cast<DWORD>(size));
        RegCloseKey(key);
        RegDeleteKeyA(HKEY_CURRENT_USER, ("Fuzz\\" + path).c_str());
    }
    return 0;
}
