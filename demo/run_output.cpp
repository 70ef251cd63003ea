#include "run_output.h"

#include <algorithm>
#include <string_view>

namespace pelmora::demo {
namespace {

// How the tool begins an English line (pc::tell_in_english); its boxes,
// printed as text, begin with their caption, "Pelmora".
constexpr std::string_view kEnglish = "pelmora: ";
// A longer line keeps its beginning: the window shows no more of it.
constexpr size_t kLongestLine = 4096;

// Unchanged, so that a terminal sees all the run said, as if it had said it there.
void pass_on(const char* bytes, DWORD size) {
    HANDLE own = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (own && own != INVALID_HANDLE_VALUE) WriteFile(own, bytes, size, &written, nullptr);
}

}  // namespace

RunOutput::~RunOutput() {
    if (pipe_) CloseHandle(pipe_);
}

bool RunOutput::read_available(DWORD at_most) {
    char buffer[8192];
    DWORD done = 0;
    while (pipe_ && done < at_most) {
        DWORD held = 0;
        if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &held, nullptr)) break;  // ended
        if (held == 0) return true;
        DWORD got = 0;
        if (!ReadFile(pipe_, buffer, std::min<DWORD>({held, sizeof buffer, at_most - done}), &got, nullptr)) break;
        pass_on(buffer, got);
        take(buffer, got);
        done += got;
    }
    if (pipe_ && done >= at_most) return true;
    end();
    return false;
}

void RunOutput::take(const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\n') end_line();
        else if (line_.size() < kLongestLine) line_ += bytes[i];
    }
}

void RunOutput::end_line() {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_.compare(0, kEnglish.size(), kEnglish) == 0 && line_.size() > kEnglish.size())
        last_english_ = line_.substr(kEnglish.size());
    line_.clear();
}

// A last line without its line end still counts.
void RunOutput::end() {
    if (!line_.empty()) end_line();
    if (pipe_) CloseHandle(pipe_);
    pipe_ = nullptr;
}

}  // namespace pelmora::demo
