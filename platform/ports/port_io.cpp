// _inp and _outp: allowed while granted, routed to the PC's backend. Without
// a grant the instruction is privileged and ends the process, as on Windows.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "backends.h"
#include "conio.h"
#include "kernel32.h"
#include "pelmora/ports.h"
#include "user32.h"

namespace pelmora::ports {
namespace {

std::atomic<int> grants{0};
std::mutex backend_mutex;
std::unique_ptr<Backend> current;

Backend& backend() {
    std::lock_guard<std::mutex> guard(backend_mutex);
    if (!current) current = make_backend();
    return *current;
}

[[noreturn]] void privileged_instruction(const void* location) {
    std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    char text[200];
    std::snprintf(text, sizeof text,
                  "The exception Privileged instruction.\r(0xc0000096) occurred in the application at "
                  "location 0x%08lx.",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(location)));
    MessageBoxA(nullptr, text, (program + " - Application Error").c_str(), MB_OK | MB_ICONERROR);
    // The process ends by the fault, leaving no core file behind.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(SIGILL, SIG_DFL);
    raise(SIGILL);
    _exit(128 + SIGILL);
}

}  // namespace

bool valid_backend_name(const std::string& name) {
    return name == "sim" || name == "ioperm" || (name.rfind("ppdev:/", 0) == 0 && name.size() > 7);
}

void grant_port_io() { ++grants; }
void revoke_port_io() {
    if (grants > 0) --grants;
}
bool port_io_granted() { return grants > 0; }

void prepare_for_user_change() { backend().before_user_change(); }

void reset_for_tests() {
    std::lock_guard<std::mutex> guard(backend_mutex);
    current.reset();
}

}  // namespace pelmora::ports

// An access that the port cannot carry out reads 0xFF and leaves the cause
// as the thread's last error; one that it does leaves the last error alone,
// as the instruction does.
int _inp(unsigned short port) {
    if (!pelmora::ports::port_io_granted()) pelmora::ports::privileged_instruction(__builtin_return_address(0));
    DWORD before = GetLastError();
    uint8_t value = 0xFF;
    DWORD error = pelmora::ports::backend().in(port, &value);
    SetLastError(error == ERROR_SUCCESS ? before : error);
    return value;
}

int _outp(unsigned short port, int value) {
    if (!pelmora::ports::port_io_granted()) pelmora::ports::privileged_instruction(__builtin_return_address(0));
    DWORD before = GetLastError();
    DWORD error = pelmora::ports::backend().out(port, static_cast<uint8_t>(value));
    SetLastError(error == ERROR_SUCCESS ? before : error);
    return value;
}
