// The English lines of the PC's programs, for a reader who sees no standard
// error: a run started from a desktop entry, or by the demo.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pelmora/host.h"
#include "pelmora/pc_folder.h"

namespace pelmora::pc {
namespace {

// Past this the log starts afresh: it holds the latest lines, not a history.
constexpr off_t kLogLimit = 256 * 1024;

void add_to_log(const std::string& line) {
    int folder = dir_fd();
    if (folder < 0) return;
    std::string why;
    int fd = files::open_private(folder, dir(), kMessagesLog, O_WRONLY | O_APPEND | O_CREAT, &why);
    if (fd < 0) return;  // the line is on standard error all the same
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > kLogLimit) (void)!ftruncate(fd, 0);
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string entry = std::string(stamp) + " " + program_invocation_short_name + "[" + std::to_string(getpid()) +
                        "]: " + line + "\n";
    (void)!write(fd, entry.data(), entry.size());  // one write: whole among the others'
    close(fd);
}

}  // namespace

void tell_in_english(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
    std::fflush(stderr);
    add_to_log(line);
}

}  // namespace pelmora::pc
