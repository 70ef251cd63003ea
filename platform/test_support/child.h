// Real child processes for the tests: a program started by path, its
// standard output read line by line, killed or waited for.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pelmora::testing {

class Child {
public:
    // Starts program (a path) with args; the environment is inherited.
    Child(const std::string& program, const std::vector<std::string>& args);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line the child printed, without its newline; "" at the end.
    std::string read_line();
    // Waits for the child; gives its exit status, or 128 + the signal.
    int wait();
    void kill(int signal);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
    bool reaped_ = false;
    int status_ = 0;
};

// A program that the test build puts beside the test binaries.
std::string test_program(const std::string& name);
// A program of the product, in build/bin.
std::string bin_program(const std::string& name);

}  // namespace pelmora::testing
