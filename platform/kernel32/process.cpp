// Starting a process: the program by its path, its words as arguments.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "descriptors.h"
#include "handles.h"
#include "kernel32.h"
#include "pelmora/command_line.h"
#include "pelmora/text.h"
#include "pelmora/windows_paths.h"

extern char** environ;

namespace {

class ProcessHandle : public pelmora::kernel::HandleObject {
public:
    explicit ProcessHandle(pid_t pid) : pid_(pid) {}
    ~ProcessHandle() override {
        // A running one goes on by itself; it is reaped when it ends.
        if (!reaped_ && waitpid(pid_, nullptr, WNOHANG) == 0)
            std::thread([pid = pid_] { waitpid(pid, nullptr, 0); }).detach();
    }

    // STILL_ACTIVE while it runs; then its exit status, or for a signal
    // 128 and the signal's number, as a shell reports it.
    DWORD exit_code() {
        int status = 0;
        if (!reaped_ && waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            code_ = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 128u + static_cast<DWORD>(WTERMSIG(status));
        }
        return reaped_ ? code_ : STILL_ACTIVE;
    }

private:
    pid_t pid_;
    bool reaped_ = false;
    DWORD code_ = 0;
};

bool executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

BOOL WINAPI CreateProcessA(LPCSTR application_name, LPSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                           BOOL inherit_handles, DWORD, LPVOID, LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                           LPPROCESS_INFORMATION process_information) {
    std::string line = command_line ? command_line : "";
    std::string program;
    if (application_name && *application_name) {
        program = application_name;
        // The command line repeats the program first, quoted or not.
        if (line.rfind("\"" + program + "\"", 0) == 0) line.erase(0, program.size() + 2);
        else if (line.rfind(program, 0) == 0) line.erase(0, program.size());
        else line.clear();
    } else {
        auto words = pelmora::kernel::command_line_words(line);
        if (words.empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        program = words[0];
        line.erase(0, line.find(program) + program.size());
    }
    std::string host = pelmora::paths::to_host(program);
    // Programs here carry no ".exe": the name without it is the same program.
    if (!executable(host) && host.size() > 4 && host.compare(host.size() - 4, 4, ".exe") == 0)
        host.resize(host.size() - 4);
    if (host.empty() || host[0] != '/' || !executable(host)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::vector<std::string> args = {host};
    for (auto& w : pelmora::kernel::command_line_words(line)) args.push_back(pelmora::text::ansi_to_utf8(w));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string directory = current_directory ? pelmora::paths::to_host(current_directory) : "";
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    if (startup_info && (startup_info->dwFlags & STARTF_USESTDHANDLES)) {
        const HANDLE given[3] = {startup_info->hStdInput, startup_info->hStdOutput, startup_info->hStdError};
        for (int target = 0; target < 3; ++target) {
            bool inheritable = false;
            int fd = pelmora::kernel::descriptor_of(given[target], &inheritable);
            if (fd >= 0 && inherit_handles && inheritable) posix_spawn_file_actions_adddup2(&actions, fd, target);
            else posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_RDWR, 0);
        }
    }
    pid_t pid;
    int rc = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (process_information) {
        process_information->hProcess = pelmora::kernel::add_handle(std::make_unique<ProcessHandle>(pid));
        process_information->hThread = nullptr;
        process_information->dwProcessId = static_cast<DWORD>(pid);
        process_information->dwThreadId = static_cast<DWORD>(pid);
    }
    return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
    bool found = false;
    pelmora::kernel::with_handle(process, [&](pelmora::kernel::HandleObject& object) {
        if (auto* p = dynamic_cast<ProcessHandle*>(&object)) {
            found = true;
            *exit_code = p->exit_code();
        }
    });
    if (!found) SetLastError(ERROR_INVALID_HANDLE);
    return found ? TRUE : FALSE;
}
