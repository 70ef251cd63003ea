// sc and reboot: the PC's services as Windows' sc.exe shows them.
#include <strings.h>

#include <cstdio>
#include <iostream>
#include <algorithm>
#include <iterator>
#include <map>
#include <string>

#include "advapi32.h"
#include "commands.h"
#include "kernel32.h"
#include "pelmora/pc.h"
#include "pelmora/registry_store.h"
#include "port_client/system_text.h"

namespace pelmora::pccli {
namespace {

int failed(const std::string& what, DWORD code) {
    std::cout << "[SC] " << what << " FAILED " << code << ":\n\n" << port_client::system_text(code) << "\n\n";
    return 1;
}

const char* type_text(DWORD type) {
    switch (type) {
        case SERVICE_KERNEL_DRIVER: return "KERNEL_DRIVER";
        case SERVICE_FILE_SYSTEM_DRIVER: return "FILE_SYSTEM_DRIVER";
        case SERVICE_WIN32_OWN_PROCESS: return "WIN32_OWN_PROCESS";
        case SERVICE_WIN32_SHARE_PROCESS: return "WIN32_SHARE_PROCESS";
    }
    return "UNKNOWN";
}

void print_status(const std::string& name, const SERVICE_STATUS& s) {
    bool running = s.dwCurrentState == SERVICE_RUNNING;
    std::printf("\nSERVICE_NAME: %s\n"
                "        TYPE               : %lx  %s\n"
                "        STATE              : %lu  %s\n"
                "                                (%s, NOT_PAUSABLE, IGNORES_SHUTDOWN)\n"
                "        WIN32_EXIT_CODE    : 0  (0x0)\n"
                "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
                "        CHECKPOINT         : 0x0\n"
                "        WAIT_HINT          : 0x0\n",
                name.c_str(), static_cast<unsigned long>(s.dwServiceType), type_text(s.dwServiceType),
                static_cast<unsigned long>(s.dwCurrentState), running ? "RUNNING" : "STOPPED",
                running ? "STOPPABLE" : "NOT_STOPPABLE");
}

// Runs body with the manager and the named service open.
template <typename Body>
int with_service(const std::string& what, const std::string& name, DWORD access, Body body) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, access == SERVICE_QUERY_STATUS ? SC_MANAGER_CONNECT : SC_MANAGER_ALL_ACCESS);
    if (!manager) return failed("OpenSCManager", GetLastError());
    SC_HANDLE service = OpenServiceA(manager, name.c_str(), access);
    int status = service ? body(service) : failed(what, GetLastError());
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return status;
}

// sc.exe's options: "name=" one word, its value the next ("binPath= /x").
int create(const Args& args) {
    if (args.empty()) return kBadUsage;
    std::map<std::string, std::string> options;
    const char* known[] = {"type", "start", "error", "binpath", "displayname"};
    for (size_t i = 1; i < args.size(); i += 2) {
        const std::string& word = args[i];
        std::string key = word.substr(0, word.size() - 1);
        for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        bool named = word.size() > 1 && word.back() == '=' &&
                     std::find(std::begin(known), std::end(known), key) != std::end(known);
        if (!named || i + 1 >= args.size()) {
            std::fprintf(stderr, "[SC] CreateService: '%s' is not an option followed by its value.\n", word.c_str());
            return kBadUsage;
        }
        options[key] = args[i + 1];
    }
    if (!options.count("binpath")) {
        std::fputs("[SC] CreateService: binPath= is needed.\n", stderr);
        return kBadUsage;
    }
    DWORD type = SERVICE_WIN32_OWN_PROCESS, start = SERVICE_DEMAND_START, error = SERVICE_ERROR_NORMAL;
    if (options.count("type")) {
        const std::string& t = options["type"];
        type = t == "kernel" ? SERVICE_KERNEL_DRIVER : t == "filesys" ? SERVICE_FILE_SYSTEM_DRIVER
               : t == "own" ? SERVICE_WIN32_OWN_PROCESS : t == "share" ? SERVICE_WIN32_SHARE_PROCESS : 0;
    }
    if (options.count("start")) {
        const std::string& s = options["start"];
        start = s == "boot" ? SERVICE_BOOT_START : s == "system" ? SERVICE_SYSTEM_START : s == "auto" ? SERVICE_AUTO_START
                : s == "demand" ? SERVICE_DEMAND_START : s == "disabled" ? SERVICE_DISABLED : 99;
    }
    if (options.count("error")) error = options["error"] == "ignore" ? SERVICE_ERROR_IGNORE : SERVICE_ERROR_NORMAL;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return failed("OpenSCManager", GetLastError());
    const char* display = options.count("displayname") ? options["displayname"].c_str() : nullptr;
    SC_HANDLE service = CreateServiceA(manager, args[0].c_str(), display, SERVICE_ALL_ACCESS, type, start, error,
                                       options["binpath"].c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    DWORD code = GetLastError();
    CloseServiceHandle(manager);
    if (!service) return failed("CreateService", code);
    CloseServiceHandle(service);
    std::cout << "[SC] CreateService SUCCESS\n";
    return 0;
}

int query_all() {
    registry::Key machine, services;
    std::vector<std::string> names;
    registry::root_key(registry::Root::LocalMachine, &machine);
    if (registry::open_key(machine, "SYSTEM\\CurrentControlSet\\Services", &services) == ERROR_SUCCESS)
        registry::list_subkeys(services, &names);
    for (const auto& name : names)
        with_service("QueryServiceStatus", name, SERVICE_QUERY_STATUS, [&](SC_HANDLE s) {
            SERVICE_STATUS status;
            if (QueryServiceStatus(s, &status)) print_status(name, status);
            return 0;
        });
    return 0;
}

int query(const Args& args) {
    if (args.empty()) return query_all();
    if (args.size() != 1) return kBadUsage;
    return with_service("EnumQueryServicesStatus:OpenService", args[0], SERVICE_QUERY_STATUS, [&](SC_HANDLE s) {
        SERVICE_STATUS status;
        if (!QueryServiceStatus(s, &status)) return failed("QueryServiceStatus", GetLastError());
        print_status(args[0], status);
        return 0;
    });
}

int start(const Args& args) {
    if (args.size() != 1) return kBadUsage;
    return with_service("StartService", args[0], SERVICE_START | SERVICE_QUERY_STATUS, [&](SC_HANDLE s) {
        if (!StartServiceA(s, 0, nullptr)) return failed("StartService", GetLastError());
        SERVICE_STATUS status;
        QueryServiceStatus(s, &status);
        print_status(args[0], status);
        return 0;
    });
}

int stop(const Args& args) {
    if (args.size() != 1) return kBadUsage;
    return with_service("OpenService", args[0], SERVICE_STOP, [&](SC_HANDLE s) {
        SERVICE_STATUS status;
        if (!ControlService(s, SERVICE_CONTROL_STOP, &status)) return failed("ControlService", GetLastError());
        print_status(args[0], status);
        return 0;
    });
}

int remove(const Args& args) {
    if (args.size() != 1) return kBadUsage;
    return with_service("OpenService", args[0], DELETE, [&](SC_HANDLE s) {
        if (!DeleteService(s)) return failed("DeleteService", GetLastError());
        std::cout << "[SC] DeleteService SUCCESS\n";
        return 0;
    });
}

int reboot(const Args& args) {
    if (!args.empty()) return kBadUsage;
    LONG status = pc::reboot();
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "pelmora-pc: the PC could not reboot (error %ld)\n", static_cast<long>(status));
        return 1;
    }
    return 0;
}

}  // namespace

Command sc_command() {
    Command sc{"sc", {}, "The PC's services, as Windows' sc.exe shows and controls them.", nullptr, true};
    sc.commands = {
        {"query", {"[NAME]"}, "The state of one service, or of every service.", query},
        {"create",
         {"NAME binPath= PATH [type= kernel|filesys|own|share] [start= boot|system|auto|demand|disabled] "
          "[error= normal|ignore] [displayname= TEXT]"},
         "Creates a service. As with sc.exe, each option's value is the next word: binPath= /x.", create},
        {"start", {"NAME"}, "Starts the service; a kernel driver stays started until it is stopped or the PC reboots.", start},
        {"stop", {"NAME"}, "Stops the service.", stop},
        {"delete", {"NAME"}, "Deletes the service, or marks it for deletion while it runs.", remove},
    };
    return sc;
}

Command reboot_command() {
    return {"reboot", {}, "Reboots the PC: drivers stopped, devices gone, tick count from 0.", reboot};
}

}  // namespace pelmora::pccli
