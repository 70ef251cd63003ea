/*
 * Boots one QEMU guest per Guest object and trades files with it through a scratch folder. The
 * constructor finds the kit and makes the folders, boot() writes the script there and starts the
 * child process, and reached() and resume() then meet the guest through at-NAME and go-NAME files.
 * finish() waits for the child to end before it reads the script's status. The board's folder is
 * separate, so hardware() needs no boot. Two free functions at the end turn the board's traces and
 * state into text and numbers for the tests.
 */
#include "guest.h"

#include "pc_program.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that can't be opened gives "", which the callers take as "not written".
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The last lines of a text, enough to see why it went wrong.
std::string tail(const std::string& text, size_t lines) {
    // With no text the loop would not run, and substr(1) would throw.
    if (text.empty()) return text;
    size_t at = text.size();
    for (size_t n = 0; n <= lines && at > 0; ++n) {
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos) return text;
    }
    return text.substr(at + 1);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A port access or a line the board changed, in the raw trace: no event of the display's.
bool on_the_port(const std::string& raw_line) {
    return raw_line.find("\"kind\": \"io\"") != std::string::npos ||
           raw_line.find("\"kind\": \"line\"") != std::string::npos;
}

}  // namespace

Guest::Guest() {
    const char* kit = std::getenv("PELMORA_KERNEL_KIT");
    // A variable set to nothing counts as unset.
    kit_ = kit && *kit ? kit : PELMORA_BUILD_DIR "/qemu-kit";
    if (!fs::exists(kit_ + "/vmlinux") || !fs::exists(kit_ + "/initramfs.cpio")) {
        unusable_ = "no guest kit in " + kit_ + ": make it with scripts/kernel_test.sh (or qemu/make_kit.sh KIT)";
        return;
    }
    scratch_ = make_scratch_folder("guest");
    if (scratch_.empty()) {
        unusable_ = "no scratch folder for the guest";
        return;
    }
    out_ = scratch_ + "/guest";
    hw_ = scratch_ + "/hw";
    fs::create_directories(out_);
    fs::create_directories(hw_);
    chmod(hw_.c_str(), 0700);
}

Guest::~Guest() {
    // The child ends before its folder goes, since QEMU's logs lie there.
    if (qemu_) {
        int status;
        if (!qemu_->ended(&status)) qemu_->kill(SIGKILL);
        qemu_->wait();
    }
    if (!scratch_.empty()) fs::remove_all(scratch_);
}

Run Guest::hardware(const std::vector<std::string>& args) const { return pelmora_pc_in(hw_, args); }

void Guest::boot(const std::string& script, const std::vector<std::string>& kernel_args) {
    // The temporary stream closes at the end of this statement, so the script is whole on disk
    // before the child starts. The exports precede lib.sh, which can then use them.
    std::ofstream(out_ + "/run.sh") << "export OUT='" << out_ << "' PELMORA_BIN_DIR='" << bin_program("")
                                    << "' GUEST_PROGRAMS='" << test_program("") << "'\n"
                                    << ". '" << PELMORA_SOURCE_DIR << "/qemu/guest/lib.sh'\n"
                                    << script << "\n";
    std::vector<std::string> args = {PELMORA_SOURCE_DIR "/qemu/boot_guest.sh", kit_, scratch_};
    args.insert(args.end(), kernel_args.begin(), kernel_args.end());
    setenv("PELMORA_PPDEV_STANDIN_LIBRARY", test_program("libppdev_standin.so").c_str(), 1);
    qemu_ = std::make_unique<Child>("/bin/bash", args, true);
}

bool Guest::reached(const std::string& name, std::chrono::seconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    int status;
    // The file is looked for first, so a checkpoint already reached counts even if the guest has
    // ended since. Running out of time leaves the guest running, unlike in finish().
    while (!fs::exists(out_ + "/at-" + name)) {
        if (!qemu_ || qemu_->ended(&status) || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void Guest::resume(const std::string& name) { std::ofstream(out_ + "/go-" + name).close(); }

int Guest::finish(std::chrono::seconds bound) {
    if (!qemu_) return -1;
    auto deadline = std::chrono::steady_clock::now() + bound;
    int status;
    while (!qemu_->ended(&status)) {
        if (std::chrono::steady_clock::now() > deadline) {
            qemu_->kill(SIGKILL);
            qemu_->wait();
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    // Read only once the child has ended; an empty status means that the script's end was never
    // recorded.
    std::string guest_status = read_file(out_ + "/status");
    return guest_status.empty() ? -1 : std::stoi(guest_status);
}

std::string Guest::output(const std::string& name) const { return read_file(out_ + "/" + name + ".out"); }

int Guest::status(const std::string& name) const {
    std::string text = read_file(out_ + "/" + name + ".status");
    return text.empty() ? -1 : std::stoi(text);
}

std::string Guest::log() const {
    return "guest's script:\n" + tail(read_file(out_ + "/guest.log"), 30) + "guest's console:\n" +
           tail(read_file(scratch_ + "/console.log"), 20) + "QEMU:\n" + tail(read_file(scratch_ + "/qemu.log"), 10);
}

std::string lost_transfers(const std::string& trace, const std::string& raw) {
    constexpr size_t kEventsBefore = 6;     // enough to reach the power coming on, or the instruction before
    constexpr size_t kAccessesBefore = 60;  // a transfer's line changes and then some
    std::vector<std::string> events = lines_of(trace), accesses = lines_of(raw);
    // Indexes of the losses in the raw trace: the nth VIOLATION among the events is paired with
    // the nth of these, so both traces must cover the same span.
    std::vector<size_t> raw_losses;
    for (size_t i = 0; i < accesses.size(); ++i)
        if (accesses[i].find("\"kind\": \"violation\"") != std::string::npos) raw_losses.push_back(i);
    std::string out;
    size_t nth = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].find("VIOLATION") == std::string::npos) continue;
        out += "lost, after the display's events:\n";
        // The test keeps the unsigned index from wrapping: a loss at 10 shows events 4 to 10, one
        // at 3 shows 0 to 3.
        for (size_t j = i >= kEventsBefore ? i - kEventsBefore : 0; j <= i; ++j) out += "  " + events[j] + "\n";
        if (nth < raw_losses.size()) {
            // Walks back over port lines only: for a loss at 100 after accesses 70 to 99, begin
            // stops at 70 and then takes in 69.
            size_t end = raw_losses[nth], begin = end;
            while (begin > 0 && end - begin < kAccessesBefore && on_the_port(accesses[begin - 1])) --begin;
            if (begin > 0) --begin;  // the display's event before them
            out += "  the port's accesses up to it:\n";
            for (size_t j = begin; j <= end; ++j) out += "    " + accesses[j] + "\n";
        }
        ++nth;
    }
    return out;
}

long state_field(const std::string& state, const std::string& name) {
    std::smatch m;
    // The quotes keep D from matching the end of a longer name, and no space may follow the colon.
    // A field that really holds -1 looks like a missing one.
    return std::regex_search(state, m, std::regex("\"" + name + "\":(-?\\d+)")) ? std::stol(m[1]) : -1;
}

}  // namespace pelmora::testing
