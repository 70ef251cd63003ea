// What one run of the tool says on standard error, read from its pipe as it
// comes: every byte passed on to the demo's own standard error unchanged,
// and the last of the tool's English lines kept for the window.
#pragma once

#include <string>

#include "windows.h"

namespace pelmora::demo {

// At most this much is read at one call by default, so that a run that
// writes a lot lets the loop serve the window in between.
constexpr DWORD kReadAtOnce = 64 * 1024;

class RunOutput {
public:
    // Owns the pipe's read end from here on.
    explicit RunOutput(HANDLE pipe) : pipe_(pipe) {}
    RunOutput(const RunOutput&) = delete;
    RunOutput& operator=(const RunOutput&) = delete;
    ~RunOutput();

    // Reads what the pipe holds now, never waiting for more, up to at_most
    // bytes: false once the pipe has ended (it is then closed), true while
    // the run may say more.
    bool read_available(DWORD at_most = kReadAtOnce);
    bool ended() const { return pipe_ == nullptr; }
    // The last line the tool said as "pelmora: LINE", without its "pelmora: ";
    // empty while it has said none.
    const std::string& last_english_line() const { return last_english_; }

private:
    void take(const char* bytes, size_t size);
    void end_line();
    void end();

    HANDLE pipe_;
    std::string line_;  // the line not ended yet
    std::string last_english_;
};

}  // namespace pelmora::demo
