// sc and reboot: the PC's services as Windows' sc.exe shows them.
#include <strings.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "advapi32.h"
#include "commands.h"
#include "kernel32.h"
#include "pelmora/pc.h"
#include "pelmora/registry_store.h"

namespace pelmora::pccli {
namespace {

int failed(const std::string& what, DWORD code) {
    std::cout << "[SC] " << what << " FAILED " << code << ":\n\n" << system_text(code) << "\n\n";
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

int create(const Args& args) {
    if (args.empty()) return 2;
    std::map<std::string, std::string> options;  // sc.exe's "name= value" pairs
    for (size_t i = 1; i < args.size(); ++i) {
        std::string word = args[i];
        size_t eq = word.find('=');
        if (eq == std::string::npos) return 2;
        std::string key = word.substr(0, eq);
        for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        std::string value = word.substr(eq + 1);
        if (value.empty() && i + 1 < args.size()) value = args[++i];
        options[key] = value;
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

}  // namespace

int sc_command(const Args& args) {
    if (args.empty()) {
        std::fputs("usage: pelmora-pc sc query [NAME] | create NAME binPath= PATH [type= kernel|own] "
                   "[start= demand|auto|disabled] | start NAME | stop NAME | delete NAME\n", stderr);
        return 2;
    }
    const std::string& what = args[0];
    Args rest(args.begin() + 1, args.end());
    if (what == "query" && rest.empty()) return query_all();
    if (what == "query" && rest.size() == 1)
        return with_service("EnumQueryServicesStatus:OpenService", rest[0], SERVICE_QUERY_STATUS, [&](SC_HANDLE s) {
            SERVICE_STATUS status;
            if (!QueryServiceStatus(s, &status)) return failed("QueryServiceStatus", GetLastError());
            print_status(rest[0], status);
            return 0;
        });
    if (what == "create" && !rest.empty()) {
        int status = create(rest);
        if (status == 2) std::fputs("usage: pelmora-pc sc create NAME binPath= PATH [type= kernel] [start= demand]\n", stderr);
        return status;
    }
    if (what == "start" && rest.size() == 1)
        return with_service("StartService", rest[0], SERVICE_START | SERVICE_QUERY_STATUS, [&](SC_HANDLE s) {
            if (!StartServiceA(s, 0, nullptr)) return failed("StartService", GetLastError());
            SERVICE_STATUS status;
            QueryServiceStatus(s, &status);
            print_status(rest[0], status);
            return 0;
        });
    if (what == "stop" && rest.size() == 1)
        return with_service("OpenService", rest[0], SERVICE_STOP, [&](SC_HANDLE s) {
            SERVICE_STATUS status;
            if (!ControlService(s, SERVICE_CONTROL_STOP, &status)) return failed("ControlService", GetLastError());
            print_status(rest[0], status);
            return 0;
        });
    if (what == "delete" && rest.size() == 1)
        return with_service("OpenService", rest[0], DELETE, [&](SC_HANDLE s) {
            if (!DeleteService(s)) return failed("DeleteService", GetLastError());
            std::cout << "[SC] DeleteService SUCCESS\n";
            return 0;
        });
    std::fprintf(stderr, "pelmora-pc: unknown sc command\n");
    return 2;
}

int reboot_command(const Args& args) {
    if (!args.empty()) return 2;
    LONG status = pc::reboot();
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "pelmora-pc: the PC could not reboot (error %ld)\n", static_cast<long>(status));
        return 1;
    }
    return 0;
}

}  // namespace pelmora::pccli
