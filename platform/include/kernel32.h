// kernel32: the thread's last error, handles, named mutexes, modules, system
// messages, timing, code pages and the process's command line.
#pragma once

#include "win_types.h"
#include "win_errors.h"

// FormatMessageA
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

// LocalAlloc
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040

// LoadLibraryExA
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008

// Code pages
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400

// Locale
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_STIME 0x0000001E

PELMORA_API DWORD WINAPI GetLastError(void);
PELMORA_API void WINAPI SetLastError(DWORD code);
PELMORA_API BOOL WINAPI CloseHandle(HANDLE handle);

PELMORA_API HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner,
                                       LPCSTR name);
PELMORA_API BOOL WINAPI ReleaseMutex(HANDLE mutex);

// Waits (mutexes)
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000
#define WAIT_ABANDONED 0x00000080
#define WAIT_TIMEOUT 0x00000102
#define WAIT_FAILED 0xFFFFFFFF
PELMORA_API DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);

PELMORA_API HMODULE WINAPI LoadLibraryExA(LPCSTR file_name, HANDLE file, DWORD flags);
PELMORA_API HMODULE WINAPI LoadLibraryA(LPCSTR file_name);
PELMORA_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR proc_name);
PELMORA_API BOOL WINAPI FreeLibrary(HMODULE module);
PELMORA_API DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size);
PELMORA_API HMODULE WINAPI GetModuleHandleA(LPCSTR module_name);

PELMORA_API DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id,
                                        DWORD language_id, LPSTR buffer, DWORD size,
                                        va_list* arguments);
PELMORA_API HLOCAL WINAPI LocalAlloc(UINT flags, size_t bytes);
PELMORA_API HLOCAL WINAPI LocalFree(HLOCAL memory);

PELMORA_API BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
PELMORA_API BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);
PELMORA_API DWORD WINAPI GetTickCount(void);
PELMORA_API void WINAPI Sleep(DWORD milliseconds);
PELMORA_API void WINAPI GetLocalTime(LPSYSTEMTIME time);
PELMORA_API int WINAPI GetLocaleInfoA(DWORD locale, DWORD type, LPSTR data, int size);

PELMORA_API UINT WINAPI GetACP(void);
PELMORA_API int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte,
                                           int multi_byte_size, LPWSTR wide, int wide_size);
PELMORA_API int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide,
                                           int wide_size, LPSTR multi_byte, int multi_byte_size,
                                           LPCSTR default_char, LPBOOL used_default_char);

PELMORA_API LPSTR WINAPI GetCommandLineA(void);
PELMORA_API DWORD WINAPI GetCurrentProcessId(void);
PELMORA_API DWORD WINAPI GetCurrentThreadId(void);

// Files and devices
#define GENERIC_READ 0x80000000
#define GENERIC_WRITE 0x40000000
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

// The attributes of a file or folder; INVALID_FILE_ATTRIBUTES with the
// last error set when there is none (a program's ".exe" may be left off).
PELMORA_API DWORD WINAPI GetFileAttributesA(LPCSTR file_name);
PELMORA_API HANDLE WINAPI CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                                      LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                                      DWORD flags_and_attributes, HANDLE template_file);

// Pipes and the standard handles. Overlapped I/O is not offered: its
// structure is only named, and the pointer must be null.
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;
#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)
// The process's standard input, output or error; NULL when it has none.
PELMORA_API HANDLE WINAPI GetStdHandle(DWORD which);
// An anonymous pipe: bytes written to the write end are read from the read
// end. A child may inherit an end when attributes->bInheritHandle is TRUE;
// size is a hint (0: the system's).
PELMORA_API BOOL WINAPI CreatePipe(PHANDLE read_end, PHANDLE write_end, LPSECURITY_ATTRIBUTES attributes,
                                   DWORD size);
// Waits until the pipe has bytes and reads up to to_read of them. Once every
// write end is closed and the pipe is empty: FALSE, ERROR_BROKEN_PIPE.
PELMORA_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED overlapped);
// Writes all the bytes; to a pipe no one reads any more: FALSE, ERROR_NO_DATA.
PELMORA_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written,
                                  LPOVERLAPPED overlapped);
// Never waits: copies up to size of the bytes the pipe holds without taking
// them, and says how many it holds. An empty pipe whose write ends are all
// closed: FALSE, ERROR_BROKEN_PIPE.
PELMORA_API BOOL WINAPI PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD available,
                                      LPDWORD left_in_message);

// Processes
typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

#define STARTF_USESHOWWINDOW 0x00000001
// The child's standard input, output and error are hStdInput, hStdOutput and
// hStdError, each one that inherit_handles lets it inherit; any other is
// the null device.
#define STARTF_USESTDHANDLES 0x00000100

// The program is the application name when given (a full path), else the
// command line's first word; the rest of the command line is its words, cut
// at blanks and tabs. No shell takes part.
PELMORA_API BOOL WINAPI CreateProcessA(LPCSTR application_name, LPSTR command_line,
                                       LPSECURITY_ATTRIBUTES process_attributes,
                                       LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                       DWORD creation_flags, LPVOID environment, LPCSTR current_directory,
                                       LPSTARTUPINFOA startup_info, LPPROCESS_INFORMATION process_information);
#define STILL_ACTIVE 259
PELMORA_API BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code);

// A module's resources.
typedef HANDLE HRSRC;
typedef HANDLE HGLOBAL;
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define RT_VERSION MAKEINTRESOURCEA(16)
PELMORA_API HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
PELMORA_API HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
PELMORA_API LPVOID WINAPI LockResource(HGLOBAL data);
PELMORA_API DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);

// How a module lists its resources: an exported table of this name, ended
// by an entry whose type is null. A type or name below 0x10000 is a number.
typedef struct PelmoraResource {
    LPCSTR type;
    LPCSTR name;
    const void* data;
    DWORD size;
} PelmoraResource;
#define PELMORA_RESOURCE_TABLE "pelmora_resources"
