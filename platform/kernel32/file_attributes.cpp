// GetFileAttributesA: whether a file is there, and what kind, before a
// program uses it.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "kernel32.h"
#include "pelmora/windows_paths.h"
#include "win_errors.h"

DWORD WINAPI GetFileAttributesA(LPCSTR file_name) {
    if (!file_name || !*file_name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string host = pelmora::paths::to_host(file_name);
    struct stat st;
    bool found = stat(host.c_str(), &st) == 0;
    // Programs here carry no ".exe", as CreateProcessA takes them: the name
    // without it is the same program.
    if (!found && errno == ENOENT && host.size() > 4 && host.compare(host.size() - 4, 4, ".exe") == 0)
        found = stat(host.substr(0, host.size() - 4).c_str(), &st) == 0;
    if (!found) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (!(st.st_mode & S_IWUSR)) attributes = (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY;
    SetLastError(ERROR_SUCCESS);
    return attributes;
}
