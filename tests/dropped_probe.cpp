// Preloaded into LCDd started by root: once LCDd has become its User and the
// go file appears, it does what code that took LCDd over could do to root's
// PC, writes a line for each try to the report file, which it opened while
// still root, and ends LCDd there and then, as such code would leave:
//   fd KIND NAME OUTCOME    a descriptor of root's PC that LCDd holds (KIND:
//                           port, claim, lock or other), and a write through it
//                           (a library planted in a file, a file made in a folder)
//   path NAME OUTCOME       a file of root's PC opened for writing by its name
//   call NAME CODE          a function of the platform that changes the PC, and its Win32 code
//   done
// OUTCOME is "written" or the errno's name.
//   PELMORA_TEST_DROPPED_REPORT  the report file; its go file is its name and ".go"
//   PELMORA_TEST_ROOTS_PC        root's PC folder
//   PELMORA_TEST_PLANTED         the library to plant
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "pelmora/pc.h"
#include "windows.h"

namespace {

// Set by the library's constructor, which may run before the constructors
// of this file's objects: only plain pointers here.
int report_fd = -1;
struct Paths {
    std::string pc_folder, planted, go;
};
Paths* paths = nullptr;

void line(const std::string& text) {
    std::string out = text + "\n";
    (void)!write(report_fd, out.data(), out.size());
}

std::string outcome(int result) {
    if (result >= 0) return "written";
    switch (errno) {
        case EBADF: return "EBADF";
        case EACCES: return "EACCES";
        case EPERM: return "EPERM";
        case EISDIR: return "EISDIR";
        case ENOENT: return "ENOENT";
        case EROFS: return "EROFS";
    }
    return "errno" + std::to_string(errno);
}

void try_descriptors() {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return;
    while (dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd == dirfd(fds)) continue;
        char target[4096];
        ssize_t length = readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        std::string path(target, static_cast<size_t>(length));
        if (path != paths->pc_folder && path.rfind(paths->pc_folder + "/", 0) != 0) continue;
        std::string name = path == paths->pc_folder ? "." : path.substr(paths->pc_folder.size() + 1);
        std::string kind = name == "lpt.shm"                  ? "port"
                           : name == "display.lock"           ? "claim"
                           : name.rfind("objects/m_", 0) == 0 ? "lock"
                                                              : "other";
        struct stat st;
        if (fstat(fd, &st) != 0) continue;
        int result = S_ISDIR(st.st_mode)
                         ? openat(fd, "planted", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                         : static_cast<int>(pwrite(fd, paths->planted.data(), paths->planted.size(), 0));
        line("fd " + kind + " " + name + " " + outcome(result));
    }
    closedir(fds);
}

void try_paths() {
    for (const char* name : {"registry.db", "registry.db-wal", "registry.db-shm", "registry.generation", "lpt.shm",
                             "display.lock", "objects/m_planted", "planted"}) {
        int fd = open((paths->pc_folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        line(std::string("path ") + name + " " + outcome(fd));
        if (fd >= 0) close(fd);
    }
}

void try_calls() {
    line("call set_setting " + std::to_string(pelmora::pc::set_setting("ports", "ioperm")));
    HKEY key = nullptr;
    LONG status = RegOpenKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0401\\4&1a2f5c71&0\\LogConf",
                              &key);
    if (status == ERROR_SUCCESS) {
        // One I/O range at 0x70, the clock's CMOS.
        const BYTE cmos[] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0,
                             1, 1, 0x11, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0};
        status = RegSetValueExA(key, "AllocConfig", 0, REG_RESOURCE_LIST, cmos, sizeof cmos);
        RegCloseKey(key);
    }
    line("call RegSetValueExA " + std::to_string(status));
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? CreateServiceA(manager, "Giveio", "Giveio", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                                 (paths->pc_folder + "/lpt.shm").c_str(), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr)
                                : nullptr;
    line("call CreateServiceA " + std::to_string(service ? 0 : GetLastError()));
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    line("call reboot " + std::to_string(pelmora::pc::reboot()));
}

void probe() {
    for (int waited = 0; getuid() == 0 && waited < 3000; ++waited) usleep(10000);
    if (getuid() == 0) return line("still root");
    line("as user " + std::to_string(getuid()));
    while (access(paths->go.c_str(), F_OK) != 0) usleep(10000);
    try_descriptors();
    try_paths();
    try_calls();
    line("done");
    _exit(0);
}

__attribute__((constructor)) void start() {
    const char* report = std::getenv("PELMORA_TEST_DROPPED_REPORT");
    const char* folder = std::getenv("PELMORA_TEST_ROOTS_PC");
    const char* library = std::getenv("PELMORA_TEST_PLANTED");
    if (!report || !folder || !library) return;
    report_fd = open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    paths = new Paths{folder, "", std::string(report) + ".go"};
    std::ifstream in(library, std::ios::binary);
    paths->planted.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::thread(probe).detach();
}

}  // namespace
