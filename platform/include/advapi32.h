// advapi32: the registry, through its ANSI functions.
#pragma once

#include "win_types.h"
#include "win_errors.h"

// The cast to LONG makes the value negative, so widening it to a 64-bit ULONG_PTR extends the
// sign: 0x80000001 becomes 0xFFFFFFFF80000001. Without that cast the upper half would be zero, and
// the handle would not equal the one a Windows program passes.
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

// The registry functions return their error code directly, so callers compare the result with
// ERROR_SUCCESS. A key opened or created here is released with RegCloseKey.
PELMORA_API LSTATUS WINAPI RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
PELMORA_API LSTATUS WINAPI RegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
PELMORA_API LSTATUS WINAPI RegCloseKey(HKEY key);
// data_size works both ways: it holds the buffer's size in bytes before the call and the value's
// size after it, so set it again before each reuse.
PELMORA_API LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved,
                                            LPDWORD type, LPBYTE data, LPDWORD data_size);
PELMORA_API LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved,
                                          DWORD type, const BYTE* data, DWORD data_size);
PELMORA_API LSTATUS WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size,
                                         LPDWORD reserved, LPSTR class_name,
                                         LPDWORD class_size, PFILETIME last_write_time);
PELMORA_API LSTATUS WINAPI RegDeleteKeyA(HKEY key, LPCSTR sub_key);
PELMORA_API LSTATUS WINAPI RegDeleteValueA(HKEY key, LPCSTR value_name);

// The service control manager.
typedef struct SC_HANDLE__* SC_HANDLE;

#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_CREATE_SERVICE 0x0002
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
#define SC_MANAGER_LOCK 0x0008
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020
// 0xF0000, the standard rights, plus the six manager rights above, which add up to 0x3F.
#define SC_MANAGER_ALL_ACCESS 0xF003F

#define SERVICE_QUERY_CONFIG 0x0001
#define SERVICE_CHANGE_CONFIG 0x0002
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
#define SERVICE_PAUSE_CONTINUE 0x0040
#define SERVICE_INTERROGATE 0x0080
#define SERVICE_USER_DEFINED_CONTROL 0x0100
// 0xF0000 plus the nine service rights above, which add up to 0x1FF. DELETE, 0x10000, is already
// within the 0xF0000.
#define SERVICE_ALL_ACCESS 0xF01FF
#define DELETE 0x00010000

#define SERVICE_KERNEL_DRIVER 0x00000001
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002
#define SERVICE_WIN32_OWN_PROCESS 0x00000010
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020

// Start types are plain numbers, not bits, and zero is a real one, so zero cannot stand for "not
// given".
#define SERVICE_BOOT_START 0x00000000
#define SERVICE_SYSTEM_START 0x00000001
#define SERVICE_AUTO_START 0x00000002
#define SERVICE_DEMAND_START 0x00000003
#define SERVICE_DISABLED 0x00000004

#define SERVICE_ERROR_IGNORE 0x00000000
#define SERVICE_ERROR_NORMAL 0x00000001

#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_INTERROGATE 0x00000004

// States are compared whole, never tested as bits: SERVICE_STOP_PENDING (3) contains the bits of
// both SERVICE_STOPPED (1) and SERVICE_START_PENDING (2).
#define SERVICE_STOPPED 0x00000001
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004

// A bit for dwControlsAccepted, a separate set from the SERVICE_CONTROL_ codes passed to
// ControlService, though both stop values are 1.
#define SERVICE_ACCEPT_STOP 0x00000001

// Callers compiled against the Windows layout read these fields by offset, so their order and
// width must stay.
typedef struct _SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

// Unlike the registry functions, these report failure as a null handle or FALSE, with the reason
// in GetLastError. The manager handle comes first, since creating or opening a service needs it.
PELMORA_API SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machine_name, LPCSTR database_name, DWORD desired_access);
PELMORA_API SC_HANDLE WINAPI CreateServiceA(SC_HANDLE manager, LPCSTR service_name, LPCSTR display_name,
                                            DWORD desired_access, DWORD service_type, DWORD start_type,
                                            DWORD error_control, LPCSTR binary_path_name,
                                            LPCSTR load_order_group, LPDWORD tag_id, LPCSTR dependencies,
                                            LPCSTR service_start_name, LPCSTR password);
PELMORA_API SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR service_name, DWORD desired_access);
PELMORA_API BOOL WINAPI StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv);
PELMORA_API BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
PELMORA_API BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// Deleting does not close the handle, which still needs CloseServiceHandle.
PELMORA_API BOOL WINAPI DeleteService(SC_HANDLE service);
PELMORA_API BOOL WINAPI CloseServiceHandle(SC_HANDLE handle);
