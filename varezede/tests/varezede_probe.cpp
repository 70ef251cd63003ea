// A client of varezede.dll in a process of its own: it binds the library by
// file name, as the tool does, and makes the calls its arguments name, one
// line of output a call: "Name = result, Error = code".
//   UnLock_  Lock_  Existuje_Zodivaz  Error  HandleCreateFile
//   Zapis_Data(v) Zapis_Status(v) Zapis_Control(v) Zapis(port,v) Cteni_Data Cteni_Status Cteni_Control Cteni(port)
//   Cekat(ms) CekatEx(ms) chyba(caption) Dll_Register_Server(file) Dll_UnRegister_Server(file) OpenPort(name,range)
//   hold (waits for a line on standard input)  die (ends by SIGKILL)
//   foreign-timer(ms)  post-quit  peek  use-up-timers  mta (enters the multi-threaded apartment)
//   own-timers(ms) (three timers asked for as 1, 2, 3)  own-timers-alive (kills them, says how many were)
//   cycles(n) (n times UnLock_, OpenPort(LPT1,0), Zapis_Control, Cteni_Status, Lock_; the failures counted)
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "windows.h"

namespace {

using NoArgs = LONG(WINAPI*)(void);
using OneArg = LONG(WINAPI*)(LONG);
using TwoArgs = LONG(WINAPI*)(LONG, LONG);
using Wait = LONG(WINAPI*)(DWORD);
using TextArg = LONG(WINAPI*)(LPCSTR);
using Chyba = void(WINAPI*)(LPCSTR);
using TextAndNumber = LONG(WINAPI*)(LPCSTR, LONG);

HMODULE library = nullptr;
std::vector<UINT_PTR> own_timers;

FARPROC entry(const std::string& name) {
    FARPROC p = GetProcAddress(library, name.c_str());
    if (!p) {
        std::printf("%s: no such export\n", name.c_str());
        std::exit(4);
    }
    return p;
}

template <typename F>
F as(const std::string& name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(entry(name)));
}

LONG number(const std::string& text) { return static_cast<LONG>(std::strtoll(text.c_str(), nullptr, 0)); }

// A client's whole work, times over: UnLock_, OpenPort, a write and a read,
// Lock_. Prints the count of calls and of failed ones, and the first failures.
void cycles(int times) {
    auto unlock = as<NoArgs>("UnLock_");
    auto lock = as<NoArgs>("Lock_");
    auto open_port = as<TextAndNumber>("OpenPort");
    auto write_control = as<OneArg>("Zapis_Control");
    auto read_status = as<NoArgs>("Cteni_Status");
    auto error = as<NoArgs>("Error");
    long calls = 0, failed = 0;
    auto check = [&](const char* what, int cycle, bool ok) {
        ++calls;
        if (ok) return;
        if (++failed <= 5) std::printf("cycle %d: %s failed, Error = %ld\n", cycle, what, static_cast<long>(error()));
    };
    for (int i = 0; i < times; ++i) {
        check("UnLock_", i, unlock() == 0);
        check("OpenPort", i, open_port("LPT1", 0) == 888 && error() == 0);
        check("Zapis_Control", i, write_control(4) == 890 && error() == 0);
        read_status();
        check("Cteni_Status", i, error() == 0);
        check("Lock_", i, lock() == 0 && error() == 0);
    }
    std::printf("calls %ld, failed %ld\n", calls, failed);
    std::fflush(stdout);
}

void call(const std::string& spec) {
    std::string name = spec.substr(0, spec.find('('));
    std::vector<std::string> args;
    if (spec.find('(') != std::string::npos) {
        std::string inner = spec.substr(spec.find('(') + 1, spec.rfind(')') - spec.find('(') - 1);
        size_t start = 0;
        while (start <= inner.size()) {
            size_t comma = inner.find(',', start);
            args.push_back(inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    if (name == "hold") {
        std::puts("holding");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        return;
    }
    if (name == "die") {
        std::fflush(stdout);
        kill(getpid(), SIGKILL);
    }
    if (name == "foreign-timer") {
        SetTimer(nullptr, 0, static_cast<UINT>(number(args.at(0))), nullptr);
        return;
    }
    if (name == "own-timers") {  // the caller's own timers, asked for with small ids
        for (UINT_PTR asked = 1; asked <= 3; ++asked)
            own_timers.push_back(SetTimer(nullptr, asked, static_cast<UINT>(number(args.at(0))), nullptr));
        return;
    }
    if (name == "own-timers-alive") {
        int alive = 0;
        for (UINT_PTR id : own_timers) alive += KillTimer(nullptr, id) ? 1 : 0;
        std::printf("own timers alive: %d of %zu\n", alive, own_timers.size());
        std::fflush(stdout);
        return;
    }
    if (name == "mta") {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        return;
    }
    if (name == "post-quit") {
        PostQuitMessage(0);
        return;
    }
    if (name == "peek") {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) std::printf("message %u\n", msg.message);
        else std::puts("no message");
        std::fflush(stdout);
        return;
    }
    if (name == "use-up-timers") {
        while (SetTimer(nullptr, 0, 1000000, nullptr) != 0) {
        }
        return;
    }
    if (name == "cycles") {
        cycles(static_cast<int>(number(args.at(0))));
        return;
    }
    LONG result;
    if (name == "chyba") {
        as<Chyba>(name)(args.at(0).c_str());
        result = 0;
    } else if (name == "Dll_Register_Server" || name == "Dll_UnRegister_Server") {
        result = as<TextArg>(name)(args.at(0).c_str());
    } else if (name == "Cekat" || name == "CekatEx") {
        result = as<Wait>(name)(static_cast<DWORD>(number(args.at(0))));
    } else if (name == "OpenPort") {
        result = as<TextAndNumber>(name)(args.at(0).c_str(), number(args.at(1)));
    } else if (args.size() == 2) {
        result = as<TwoArgs>(name)(number(args[0]), number(args[1]));
    } else if (args.size() == 1) {
        result = as<OneArg>(name)(number(args[0]));
    } else {
        result = as<NoArgs>(name)();
    }
    LONG error = as<NoArgs>("Error")();
    std::printf("%s = %ld, Error = %ld\n", name.c_str(), static_cast<long>(result), static_cast<long>(error));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    library = LoadLibraryExA("varezede.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) {
        std::printf("varezede.dll: cannot load (%lu)\n", static_cast<unsigned long>(GetLastError()));
        return 5;
    }
    for (int i = 1; i < argc; ++i) call(argv[i]);
    return 0;
}
