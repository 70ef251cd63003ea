#include "pelmora/messages.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace pelmora::messages {
namespace {

std::atomic<Log> host_log{nullptr};

}  // namespace

void send_to(Log log) { host_log.store(log); }

bool to_host_log() { return host_log.load() != nullptr; }

void say(Severity severity, const std::string& text) {
    if (Log log = host_log.load()) return log(severity, text);
    std::string line = std::string(program_invocation_short_name) + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace pelmora::messages
