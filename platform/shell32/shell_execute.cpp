// ShellExecuteA with "open" on a web address: the desktop's opener, given the
// address as one argument, and no shell in between.
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>

#include <string>

#include "shell32.h"
#include "pelmora/text.h"

extern char** environ;

namespace {

constexpr INT_PTR kSeErrFnf = 2;             // file not found
constexpr INT_PTR kSeErrNoAssoc = 31;        // no association for the verb
constexpr INT_PTR kSeErrAccessDenied = 5;
constexpr INT_PTR kSucceeded = 42;           // anything above 32 is success

INT_PTR result_of(const char* file, LPCSTR verb) {
    if (!file || !*file) return kSeErrFnf;
    if (verb && *verb && strcasecmp(verb, "open") != 0) return kSeErrNoAssoc;
    std::string address = pelmora::text::ansi_to_utf8(file);
    // Web addresses only: a path or a command is not this shell's to run.
    if (address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0) return kSeErrNoAssoc;
    char* argv[] = {const_cast<char*>("xdg-open"), address.data(), nullptr};
    // The opener and the browser get SIGPIPE as a Linux program does, even
    // from a program that ignores it (the tool).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return kSeErrAccessDenied;
    // The opener hands the address to the browser and ends; it is not waited
    // for beyond that.
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kSucceeded : kSeErrNoAssoc;
}

}  // namespace

HINSTANCE WINAPI ShellExecuteA(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT_PTR show) {
    (void)window;
    (void)parameters;
    (void)directory;
    (void)show;
    return reinterpret_cast<HINSTANCE>(result_of(file, verb));
}
