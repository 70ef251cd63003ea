// The thread's last error, one for every module of the process.
#include <sys/syscall.h>
#include <unistd.h>

#include "kernel32.h"

namespace {
thread_local DWORD last_error = 0;
}

DWORD WINAPI GetLastError(void) { return last_error; }
void WINAPI SetLastError(DWORD code) { last_error = code; }

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }
DWORD WINAPI GetCurrentThreadId(void) { return static_cast<DWORD>(syscall(SYS_gettid)); }
