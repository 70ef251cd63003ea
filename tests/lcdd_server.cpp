#include "lcdd_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "child.h"

namespace pelmora::testing {
namespace {

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

}  // namespace

LcddServer::LcddServer(const LcddSettings& s) : port_(free_port()), log_(s.folder + "/LCDd.log") {
    std::string config = s.folder + "/LCDd.conf";
    {
        std::ofstream out(config);
        out << "[server]\nDriverPath=" << s.driver_path << "/\nDriver=pelmora\nBind=127.0.0.1\nPort=" << port_
            << "\nForeground=yes\nReportToSyslog=no\nReportLevel=2\nServerScreen=no\nHeartbeat=off\nWaitTime=2\n";
        if (!s.user.empty()) out << "User=" << s.user << "\n";
        out << "\n[pelmora]\nSize=" << s.size << "\n";
        if (!s.pc_dir.empty()) out << "PCDir=" << s.pc_dir << "\n";
        for (const std::string& line : s.driver_lines) out << line << "\n";
    }
    std::vector<std::string> words = s.run_as;
    for (const char* w : {kLcdd, "-f", "-c"}) words.push_back(w);
    words.push_back(config);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Its log in a file, readable by the user it runs as: a pipe nobody
    // reads would stop it.
    int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(log);
}

LcddServer::~LcddServer() {
    if (!ended_ && pid_ > 0) stop();
}

bool LcddServer::listening(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = connect_to(port_);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (reaped(WNOHANG)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool LcddServer::reaped(int options) {
    if (ended_) return true;
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
    }
    if (got != pid_) return false;
    ended_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

int LcddServer::wait() {
    reaped(0);
    return status_;
}

int LcddServer::ended(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!reaped(WNOHANG)) {
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

int LcddServer::stop() {
    if (ended_) return status_;
    kill(pid_, SIGTERM);
    int status = ended(stretched(std::chrono::seconds(20)));
    if (status != -1) return status;
    // One that does not end when asked is a fault of its own, not a hang.
    kill_hard();
    return kStopIgnored;
}

void LcddServer::kill_hard() {
    if (!ended_) kill(pid_, SIGKILL);
    wait();
}

std::string LcddServer::log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

LcdClient::LcdClient(int port) : fd_(connect_to(port)) {}

LcdClient::~LcdClient() {
    if (fd_ >= 0) close(fd_);
}

std::string LcdClient::read_line() {
    for (;;) {
        size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        pollfd p{fd_, POLLIN, 0};
        int bound = static_cast<int>(stretched(std::chrono::seconds(10)).count());
        if (poll(&p, 1, bound) <= 0) return "";
        char chunk[512];
        ssize_t got = read(fd_, chunk, sizeof chunk);
        if (got <= 0) return "";
        buffered_.append(chunk, static_cast<size_t>(got));
    }
}

std::string LcdClient::say(const std::string& command) {
    if (fd_ < 0) return "";
    std::string line = command + "\n";
    if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    for (;;) {
        std::string answer = read_line();
        if (answer.rfind("listen", 0) == 0 || answer.rfind("ignore", 0) == 0) continue;
        return answer;
    }
}

std::string LcdClient::say_all(const std::vector<std::string>& commands) {
    for (const std::string& c : commands) {
        std::string answer = say(c);
        if (answer != "success") return c + ": " + answer;
    }
    return "success";
}

}  // namespace pelmora::testing
