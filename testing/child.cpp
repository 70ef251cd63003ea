/*
 * Starts a program as a child process, feeds its input and collects its output through pipes, and
 * finds the programs, folders and time bounds that tests need. The methods share the record of
 * whether the child was reaped: wait, ended and hold can each collect its status, and after that
 * no signal is sent, because the pid may belong to another process. Output read past the end of a
 * line stays in buffered_, where the next read takes it first.
 */
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace pelmora::testing {

namespace {

// A status from waitpid() as the tests compare it: the exit status, or 128
// + the signal.
int exit_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args, bool merge_stderr,
             const std::string& input, bool keep_input) {
    int pipe_fds[2], in_fds[2];
    signal(SIGPIPE, SIG_IGN);  // a child that ended leaves its input unread
    // Close-on-exec keeps these ends out of other programs started meanwhile; one holding the
    // write end would keep the reader from seeing the end of the output. The copies that dup2
    // makes do not carry the flag, so the child keeps those.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    bool feed = !input.empty() || keep_input;
    if (feed && pipe2(in_fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // A program starts with no signal held, whatever the test holds.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(pipe_fds[1], STDOUT_FILENO);
        if (merge_stderr) dup2(pipe_fds[1], STDERR_FILENO);
        if (feed) {
            dup2(in_fds[0], STDIN_FILENO);
            close(in_fds[0]);
            close(in_fds[1]);
        } else if (merge_stderr) {
            // A program with no input given reads an immediate end of file instead of waiting on
            // the input of the test itself.
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, STDIN_FILENO);
            close(null_fd);
        }
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // As a shell says it: a program that is not there is named, not an
        // empty output.
        const char* why = strerrordesc_np(errno);
        // A single writev keeps the parts of the message together. The 16 is the length of "
        // cannot be run: " and has to follow any change to it.
        iovec said[] = {{const_cast<char*>(program.data()), program.size()},
                        {const_cast<char*>(" cannot be run: "), 16},
                        {const_cast<char*>(why), std::strlen(why)},
                        {const_cast<char*>("\n"), 1}};
        ssize_t written = writev(STDERR_FILENO, said, 4);
        (void)written;
        // 127 is what a shell gives for a command it cannot find. _exit skips the exit handlers
        // and leaves unflushed the output buffers copied from the test, which would otherwise
        // appear twice.
        _exit(127);
    }
    // The parent must drop its own write end, or reading the output would not end when the child
    // does.
    close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (feed) {
        close(in_fds[0]);
        in_ = in_fds[1];
        send(input);
        if (!keep_input) {
            // Closing the pipe is what tells the child that its input is complete.
            close(in_);
            in_ = -1;
        }
    }
}

void Child::send(const std::string& text) {
    if (in_ < 0 || text.empty()) return;
    ssize_t written = write(in_, text.data(), text.size());
    (void)written;
}

Run run(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
    Child child(program, args, true, input);
    Run result;
    // Reading comes before waiting: a child with more output than the pipe holds would block on
    // writing, and the wait would not return.
    result.output = child.read_all();
    result.status = child.wait();
    return result;
}

// Starts with what read_line left over, then blocks until every holder of the write end has closed
// it, which includes processes the child started itself.
std::string Child::read_all() {
    std::string all;
    all.swap(buffered_);
    char chunk[4096];
    ssize_t n;
    while ((n = read(out_, chunk, sizeof chunk)) > 0) all.append(chunk, n);
    return all;
}

Child::~Child() {
    // A child still running is killed, even one stopped by hold, and then waited for so that it
    // leaves no zombie.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (out_ >= 0) close(out_);
    if (in_ >= 0) close(in_);
}

// Gives the line without its newline. From "ab\ncd" it returns "ab", then at the end of the output
// "cd", and after that empty strings, which look the same as an empty line.
std::string Child::read_line() {
    while (true) {
        size_t nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        char chunk[256];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            std::string rest;
            rest.swap(buffered_);
            return rest;
        }
        buffered_.append(chunk, n);
    }
}

// Once the child is reaped this returns the kept status, and usage is then left untouched.
int Child::wait(rusage* usage) {
    if (reaped_ || pid_ <= 0) return status_;
    int raw = 0;
    while (wait4(pid_, &raw, 0, usage) < 0) {
        if (errno != EINTR) return status_;
    }
    reaped_ = true;
    status_ = exit_status(raw);
    return status_;
}

bool Child::ended(int* status) {
    if (!reaped_ && pid_ > 0) {
        int raw = 0;
        // With WNOHANG waitpid gives 0 while the child still runs, so anything but its pid counts
        // as not ended.
        if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
        reaped_ = true;
        status_ = exit_status(raw);
    }
    if (status) *status = status_;
    return true;
}

void Child::kill(int signal) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

// SIGSTOP takes effect some time after it is sent, so this waits until the child is reported as
// stopped; WUNTRACED makes waitpid return for that.
void Child::hold() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGSTOP);
    int raw = 0;
    pid_t got;
    while ((got = waitpid(pid_, &raw, WUNTRACED)) < 0 && errno == EINTR) {
    }
    // This waitpid has then collected the exit status, and a later wait would find no child, so it
    // is recorded here.
    if (got == pid_ && !WIFSTOPPED(raw)) {  // it ended first
        reaped_ = true;
        status_ = exit_status(raw);
    }
}

void Child::go_on() { kill(SIGCONT); }

std::string make_scratch_folder(const std::string& name) {
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/pelmora-" + name + "-XXXXXX";
    // mkdtemp replaces the X's inside folder itself, so the same string then holds the real name.
    // On failure the result is empty.
    return mkdtemp(folder.data()) ? folder : std::string();
}

std::string test_program(const std::string& name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

std::string bin_program(const std::string& name) {
    if (const char* dir = std::getenv("PELMORA_BIN_DIR"); dir && *dir)
        return (std::filesystem::path(dir) / name).string();
    // Without the variable, a test at /b/tests/x looks for the program in /b/bin, whatever the
    // current folder is.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / name)
        .string();
}

std::chrono::milliseconds stretched(std::chrono::milliseconds bound) {
    const char* factor = std::getenv("PELMORA_TEST_SLOWDOWN");
    // Text that is no number gives 0, and values up to 1 leave the bound alone, so a bound is not
    // shortened. A factor of 3 turns 200 ms into 600 ms.
    long n = factor ? std::strtol(factor, nullptr, 10) : 1;
    return n > 1 ? bound * n : bound;
}

}  // namespace pelmora::testing
