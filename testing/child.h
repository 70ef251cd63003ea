// Real child processes for the tests: a program started by path, its
// standard output read line by line, killed or waited for.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace pelmora::testing {

class Child {
public:
    // Starts program (a path) with args; the environment is inherited.
    // With merge_stderr its standard error is read with its output.
    // With keep_input its standard input stays open for send().
    Child(const std::string& program, const std::vector<std::string>& args, bool merge_stderr = false,
          const std::string& input = "", bool keep_input = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line the child printed, without its newline; "" at the end.
    std::string read_line();
    // Writes to its standard input (kept open).
    void send(const std::string& text);
    // Everything it prints from here to its end.
    std::string read_all();
    // Waits for the child; gives its exit status, or 128 + the signal, and
    // its use of resources in *usage when given.
    int wait(rusage* usage = nullptr);
    // Whether it has ended, without waiting; its status then in *status.
    bool ended(int* status);
    void kill(int signal);
    // Stops it, and comes back once it has stopped: whatever it was doing in
    // the kernel done, it does nothing more until go_on().
    void hold();
    void go_on();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string buffered_;
    bool reaped_ = false;
    int status_ = 0;
};

struct Run {
    int status;
    std::string output;  // standard output and error, as they came
};
// Runs a program to its end; input is its standard input.
Run run(const std::string& program, const std::vector<std::string>& args, const std::string& input = "");

// A program that the test build puts beside the test binaries.
std::string test_program(const std::string& name);
// A program of the product, in build/bin.
std::string bin_program(const std::string& name);

// A new folder of this user's own under TMPDIR (else /tmp), named
// pelmora-<name>-XXXXXX; empty, with errno set, when none could be made.
std::string make_scratch_folder(const std::string& name);

// A bound on waiting for other processes, stretched by the factor in
// PELMORA_TEST_SLOWDOWN (1 unless set) where they run slower, as under the
// sanitizers.
std::chrono::milliseconds stretched(std::chrono::milliseconds bound);

}  // namespace pelmora::testing
