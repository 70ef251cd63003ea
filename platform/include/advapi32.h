// advapi32: the registry, through its ANSI functions.
#pragma once

#include "win_types.h"
#include "win_errors.h"

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_RESOURCE_LIST 8
#define REG_FULL_RESOURCE_DESCRIPTOR 9
#define REG_RESOURCE_REQUIREMENTS_LIST 10
#define REG_QWORD 11

PELMORA_API LSTATUS WINAPI RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
PELMORA_API LSTATUS WINAPI RegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
PELMORA_API LSTATUS WINAPI RegCloseKey(HKEY key);
PELMORA_API LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved,
                                            LPDWORD type, LPBYTE data, LPDWORD data_size);
PELMORA_API LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved,
                                          DWORD type, const BYTE* data, DWORD data_size);
PELMORA_API LSTATUS WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size,
                                         LPDWORD reserved, LPSTR class_name,
                                         LPDWORD class_size, PFILETIME last_write_time);
PELMORA_API LSTATUS WINAPI RegDeleteKeyA(HKEY key, LPCSTR sub_key);
PELMORA_API LSTATUS WINAPI RegDeleteValueA(HKEY key, LPCSTR value_name);
