// A module's resources: the table the module exports under a known name
// stands in for the resource section of a Windows file.
#include <dlfcn.h>
#include <link.h>
#include <strings.h>

#include <cstdlib>

#include "kernel32.h"

namespace {

bool is_number(LPCSTR p) { return reinterpret_cast<uintptr_t>(p) < 0x10000; }

bool same(LPCSTR a, LPCSTR b) {
    if (is_number(a) || is_number(b)) return a == b;
    // "#16" names the number 16, as on Windows.
    return strcasecmp(a, b) == 0;
}

LPCSTR normalise(LPCSTR p) {
    if (!is_number(p) && p[0] == '#') return MAKEINTRESOURCEA(std::strtoul(p + 1, nullptr, 10));
    return p;
}

const PelmoraResource* table_of(HMODULE module) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(module), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
        return nullptr;
    void* handle = dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    auto* table = static_cast<const PelmoraResource*>(dlsym(handle, PELMORA_RESOURCE_TABLE));
    dlclose(handle);
    return table;
}

}  // namespace

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    const PelmoraResource* table = module ? table_of(module) : nullptr;
    if (!table) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    name = normalise(name);
    type = normalise(type);
    bool type_found = false;
    for (const PelmoraResource* r = table; r->type; ++r) {
        if (!same(r->type, type)) continue;
        type_found = true;
        if (same(r->name, name)) return const_cast<PelmoraResource*>(r);
    }
    SetLastError(type_found ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource) {
    (void)module;
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<void*>(static_cast<const PelmoraResource*>(resource)->data);
}

LPVOID WINAPI LockResource(HGLOBAL data) { return data; }

DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource) {
    (void)module;
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<const PelmoraResource*>(resource)->size;
}
