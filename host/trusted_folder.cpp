// The walk to a folder of the user's, one descriptor at a time from the
// root, so that each folder is checked as the one that is then used.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <vector>

#include "pelmora/host.h"

namespace pelmora::files {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own walk

// Why a folder that holds an entry of owner's lets others swap that entry;
// advice says what to do instead.
std::string above_problem(const std::string& path, const struct stat& st, uid_t owner, const std::string& advice) {
    uid_t me = geteuid();
    if (st.st_uid != 0 && st.st_uid != me)
        return path + " belongs to user " + std::to_string(st.st_uid) +
               ", neither to you nor to root, who could swap what it holds: " + advice;
    // In a sticky folder only an entry's owner renames it: the user, or root.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !((st.st_mode & S_ISVTX) && (owner == me || owner == 0)))
        return path + " can be written by others (mode " + mode_text(st.st_mode) +
               "), who could swap what it holds: chmod go-w " + path + ", or " + advice;
    return {};
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

void push_front_parts(std::deque<std::string>& parts, const std::string& path) {
    std::vector<std::string> split;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        if (end > begin) split.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    parts.insert(parts.begin(), split.begin(), split.end());
}

// The folders walked so far, the root first; each held open.
class Walk {
public:
    ~Walk() { clear(); }
    bool start_at_root() {
        clear();
        return enter(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/");
    }
    bool enter(int fd, const std::string& path) {
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0) close(fd);
            return false;
        }
        chain_.push_back({fd, path, st});
        return true;
    }
    void leave() {
        if (chain_.size() < 2) return;  // the root's parent is the root
        close(chain_.back().fd);
        chain_.pop_back();
    }
    int fd() const { return chain_.back().fd; }
    const std::string& path() const { return chain_.back().path; }
    const struct stat& st() const { return chain_.back().st; }

private:
    void clear() {
        for (const Step& step : chain_) close(step.fd);
        chain_.clear();
    }
    struct Step {
        int fd;
        std::string path;
        struct stat st;
    };
    std::vector<Step> chain_;
};

int refuse(std::string* why, const std::string& text, int error) {
    *why = text;
    errno = error;
    return -1;
}

std::string& setting_name() {
    static auto* name = new std::string("PELMORA_PC_DIR");
    return *name;
}

}  // namespace

const std::string& folder_setting() { return setting_name(); }
void set_folder_setting(const std::string& name) { setting_name() = name; }

namespace {

// The walk to path, each folder on the way checked as one that holds what
// follows it. A folder, made where it is missing (open_trusted_folder), or a
// file at its end, opened to be read (open_trusted_file).
enum class End { Folder, File };

int walk_to(const std::string& path, End end, const std::string& advice, std::string* real, std::string* why) {
    if (path.empty() || path[0] != '/') return refuse(why, path + " is not an absolute path", EINVAL);
    Walk walk;
    if (!walk.start_at_root()) return refuse(why, std::string("/: ") + std::strerror(errno), errno);
    std::deque<std::string> parts;
    push_front_parts(parts, path);
    int links = 0;
    while (!parts.empty()) {
        std::string name = parts.front();
        parts.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            walk.leave();
            continue;
        }
        std::string at = joined(walk.path(), name);
        struct stat st;
        if (fstatat(walk.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || end == End::File) return refuse(why, at + ": " + std::strerror(errno), errno);
            // Made only where no one else can swap it.
            std::string problem = above_problem(walk.path(), walk.st(), geteuid(), advice);
            if (!problem.empty()) return refuse(why, problem, EACCES);
            if ((mkdirat(walk.fd(), name.c_str(), 0700) != 0 && errno != EEXIST) ||
                fstatat(walk.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                int error = errno;
                return refuse(why, at + ": " + std::strerror(error) + not_writable_fix(walk.fd(), walk.path(), name, error),
                              error);
            }
        }
        std::string problem = above_problem(walk.path(), walk.st(), st.st_uid, advice);
        if (!problem.empty()) return refuse(why, problem, EACCES);
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) return refuse(why, at + ": " + std::strerror(ELOOP), ELOOP);
            std::vector<char> target(static_cast<size_t>(st.st_size) + 2);
            ssize_t length = readlinkat(walk.fd(), name.c_str(), target.data(), target.size());
            if (length < 0 || static_cast<size_t>(length) >= target.size())
                return refuse(why, at + " changed while it was checked", EAGAIN);
            std::string to(target.data(), static_cast<size_t>(length));
            if (to[0] == '/' && !walk.start_at_root()) return refuse(why, std::string("/: ") + std::strerror(errno), errno);
            push_front_parts(parts, to);
            continue;
        }
        if (end == End::File && parts.empty() && S_ISREG(st.st_mode)) {
            int fd = openat(walk.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            struct stat opened;
            if (fd < 0 || fstat(fd, &opened) != 0) {
                int error = errno;
                if (fd >= 0) close(fd);
                return refuse(why, at + ": " + std::strerror(error), error);
            }
            if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
                close(fd);
                return refuse(why, at + " changed while it was checked", EAGAIN);
            }
            *real = at;
            return fd;
        }
        if (!S_ISDIR(st.st_mode))
            return refuse(why, at + (end == End::File && parts.empty() ? " is no file" : " is not a folder"), ENOTDIR);
        int next = openat(walk.fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (!walk.enter(next, at)) return refuse(why, at + ": " + std::strerror(errno), errno);
        // What is held must be what was checked.
        if (walk.st().st_dev != st.st_dev || walk.st().st_ino != st.st_ino || walk.st().st_uid != st.st_uid ||
            walk.st().st_mode != st.st_mode)
            return refuse(why, at + " changed while it was checked", EAGAIN);
    }
    if (end == End::File) return refuse(why, walk.path() + " is a folder", EISDIR);
    std::string problem = entry_problem(walk.path(), walk.st(), true);
    if (!problem.empty()) return refuse(why, problem, EACCES);
    int fd = openat(walk.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return refuse(why, walk.path() + ": " + std::strerror(errno), errno);
    *real = walk.path();
    return fd;
}

}  // namespace

int open_trusted_folder(const std::string& path, std::string* real, std::string* why) {
    return walk_to(path, End::Folder, "use a PC folder elsewhere (" + folder_setting() + ")", real, why);
}

int open_trusted_file(const std::string& path, const std::string& advice, std::string* real, std::string* why) {
    return walk_to(path, End::File, advice, real, why);
}

}  // namespace pelmora::files
