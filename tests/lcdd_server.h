// Debian's LCDd in the foreground on 127.0.0.1, on a free port, with a
// configuration of the test's own and pelmora.so as its driver; and a
// client that speaks LCDd's protocol to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace pelmora::testing {

constexpr const char* kLcdd = "/usr/sbin/LCDd";

struct LcddSettings {
    std::string folder;       // where its configuration and its log go
    std::string driver_path;  // the folder of pelmora.so
    std::string size = "16x2";
    std::string pc_dir;       // PCDir; none when empty
    std::string user;         // User; none when empty
    // Words before LCDd's own on its command line (another user's, say).
    std::vector<std::string> run_as;
    // More lines of [pelmora], as "Key=value".
    std::vector<std::string> driver_lines;
};

class LcddServer {
public:
    explicit LcddServer(const LcddSettings& settings);
    ~LcddServer();
    LcddServer(const LcddServer&) = delete;
    LcddServer& operator=(const LcddServer&) = delete;

    // Whether it takes connections within the bound; false when it ended.
    bool listening(std::chrono::milliseconds bound);
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // SIGTERM, then its exit status (128 + a signal); kStopIgnored when it
    // had not ended within a bound and was killed.
    static constexpr int kStopIgnored = -2;
    int stop();
    // Its exit status once it ended on its own within bound; -1 while it runs.
    int ended(std::chrono::milliseconds bound);
    void kill_hard();
    // What it wrote to its log so far.
    std::string log() const;

private:
    int wait();
    bool reaped(int options);
    int port_ = 0;
    pid_t pid_ = -1;
    std::string log_;
    bool ended_ = false;
    int status_ = 0;
};

class LcdClient {
public:
    explicit LcdClient(int port);
    ~LcdClient();
    LcdClient(const LcdClient&) = delete;
    LcdClient& operator=(const LcdClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Sends a command and gives LCDd's answer to it ("success", "huh? ...",
    // "connect ..."), past the lines it sends unasked.
    std::string say(const std::string& command);
    // Each in turn; the first answer that is not "success", or "success".
    std::string say_all(const std::vector<std::string>& commands);

private:
    std::string read_line();
    int fd_ = -1;
    std::string buffered_;
};

}  // namespace pelmora::testing
