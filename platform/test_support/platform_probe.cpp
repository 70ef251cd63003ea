// A separate process for the platform's tests: each command does one thing
// on the PC named by PELMORA_PC_DIR and reports on standard output.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pelmora/pc.h"
#include "pelmora/registry_store.h"
#include "windows.h"

namespace {

void say(const char* format, unsigned long value) {
    std::printf(format, value);
    std::fflush(stdout);
}

int hold_mutex(const char* name, bool owned) {
    HANDLE h = CreateMutexA(nullptr, owned ? TRUE : FALSE, name);
    say("%lu\n", h ? GetLastError() : 0xFFFFFFFFUL);
    pause();  // held until killed
    return 0;
}

// Opens the mutex, waits to own it and says how the wait ended; then
// holds it until killed.
int wait_mutex(const char* name) {
    HANDLE h = CreateMutexA(nullptr, FALSE, name);
    if (!h) {
        say("not opened %lu\n", GetLastError());
        return 1;
    }
    say("%lu\n", WaitForSingleObject(h, INFINITE));
    pause();
    return 0;
}

// A process that ends without closing its handle.
int leave_mutex(const char* name) {
    HANDLE h = CreateMutexA(nullptr, TRUE, name);
    say("%lu\n", h ? GetLastError() : 0xFFFFFFFFUL);
    return 0;
}

// Creates the mutex after the go-ahead byte, so many creators start at once.
int race_mutex(const char* name) {
    char go;
    if (read(STDIN_FILENO, &go, 1) != 1) return 3;
    HANDLE h = CreateMutexA(nullptr, TRUE, name);
    say("%lu\n", h ? GetLastError() : 0xFFFFFFFFUL);
    pause();
    return 0;
}

// Owns the mutex until a line comes on standard input, then releases it
// and stays until its input ends.
int own_mutex_until_told(const char* name) {
    HANDLE h = CreateMutexA(nullptr, TRUE, name);
    say("%lu\n", h ? GetLastError() : 0xFFFFFFFFUL);
    char c;
    while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
    say(ReleaseMutex(h) ? "released\n" : "not released %lu\n", GetLastError());
    while (read(STDIN_FILENO, &c, 1) == 1) {
    }
    return 0;
}

// Adds 1 to the number in a file, times over, each under the mutex: the
// read and the write apart, so that only the mutex keeps counts from being lost.
int count_under_mutex(const char* name, const char* file, int times) {
    HANDLE h = CreateMutexA(nullptr, FALSE, name);
    for (int i = 0; i < times; ++i) {
        DWORD waited = WaitForSingleObject(h, INFINITE);
        if (waited != WAIT_OBJECT_0) {
            say("wait gave %lu\n", waited);
            return 1;
        }
        long n = 0;
        if (FILE* in = std::fopen(file, "r")) {
            if (std::fscanf(in, "%ld", &n) != 1) n = 0;
            std::fclose(in);
        }
        sched_yield();
        if (FILE* out = std::fopen(file, "w")) {
            std::fprintf(out, "%ld\n", n + 1);
            std::fclose(out);
        }
        ReleaseMutex(h);
    }
    CloseHandle(h);
    say("counted %lu\n", static_cast<unsigned long>(times));
    return 0;
}

int write_values(const char* key_name, int count, const char* prefix) {
    HKEY key;
    if (RegCreateKeyA(HKEY_CURRENT_USER, key_name, &key) != ERROR_SUCCESS) return 1;
    for (int i = 0; i < count; ++i) {
        std::string name = std::string(prefix) + std::to_string(i);
        DWORD value = static_cast<DWORD>(i);
        LONG status = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
        if (status != ERROR_SUCCESS) {
            say("failed %lu\n", static_cast<unsigned long>(status));
            return 1;
        }
    }
    RegCloseKey(key);
    say("done %lu\n", static_cast<unsigned long>(count));
    return 0;
}

// One value as this process reads it: "dword N", "type T, N bytes", or
// "error N" when it cannot be read.
int read_value(const char* key_name, const char* value_name) {
    HKEY key;
    LONG status = RegOpenKeyA(HKEY_CURRENT_USER, key_name, &key);
    if (status != ERROR_SUCCESS) {
        say("error %lu\n", static_cast<unsigned long>(status));
        return 1;
    }
    DWORD type = 0, size = 0;
    status = RegQueryValueExA(key, value_name, nullptr, &type, nullptr, &size);
    std::string data(size, '\0');
    if (status == ERROR_SUCCESS)
        status = RegQueryValueExA(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        say("error %lu\n", static_cast<unsigned long>(status));
        return 1;
    }
    if (type == REG_DWORD && size == 4) {
        DWORD value;
        std::memcpy(&value, data.data(), 4);
        say("dword %lu\n", value);
    } else {
        std::printf("type %lu, %lu bytes\n", static_cast<unsigned long>(type), static_cast<unsigned long>(size));
    }
    return 0;
}

// The PC's kind of user as this process finds it, or set by it.
int user(const char* kind) {
    if (kind) return pelmora::pc::set_setting("user", kind) == ERROR_SUCCESS ? 0 : 1;
    std::puts(pelmora::pc::user_kind() == pelmora::pc::UserKind::Limited ? "limited" : "admin");
    return 0;
}

// Writes inside one transaction and stops in the middle of it, to be killed.
int hang_in_transaction(const char* key_name, int count) {
    pelmora::registry::Transaction transaction;
    HKEY key;
    if (RegCreateKeyA(HKEY_CURRENT_USER, key_name, &key) != ERROR_SUCCESS) return 1;
    for (int i = 0; i < count; ++i) {
        std::string name = "v" + std::to_string(i);
        DWORD value = static_cast<DWORD>(i);
        RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
    }
    say("in transaction %lu\n", static_cast<unsigned long>(count));
    pause();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "mutex" && argc >= 3) return hold_mutex(argv[2], argc > 3);
    if (command == "race-mutex" && argc == 3) return race_mutex(argv[2]);
    if (command == "own-mutex" && argc == 3) return own_mutex_until_told(argv[2]);
    if (command == "count-under-mutex" && argc == 5) return count_under_mutex(argv[2], argv[3], std::atoi(argv[4]));
    if (command == "leave-mutex" && argc == 3) return leave_mutex(argv[2]);
    if (command == "wait-mutex" && argc == 3) return wait_mutex(argv[2]);
    if (command == "write" && argc == 5) return write_values(argv[2], std::atoi(argv[3]), argv[4]);
    if (command == "write-on-go" && argc == 5) {
        // Nothing of the PC is touched before the line comes.
        say("ready\n", 0);
        if (std::getchar() == EOF) return 1;
        return write_values(argv[2], std::atoi(argv[3]), argv[4]);
    }
    if (command == "read" && argc == 4) return read_value(argv[2], argv[3]);
    if (command == "user" && argc <= 3) return user(argc == 3 ? argv[2] : nullptr);
    if (command == "hang-in-transaction" && argc == 4) return hang_in_transaction(argv[2], std::atoi(argv[3]));
    if (command == "command-line") {
        std::printf("%s\n", GetCommandLineA());
        return 0;
    }
    if (command == "acp") {
        say("%lu\n", GetACP());
        return 0;
    }
    std::fprintf(stderr, "platform_probe: unknown command\n");
    return 2;
}
