// pelmora-pc as the end-to-end tests use it, to set up and read the PC the
// built programs ran on. Only these tests read what pelmora-pc prints: the
// unit tests beside the code read the PC through their layers' interfaces.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "child.h"
#include "fresh_pc.h"

namespace pelmora::testing {

// pelmora-pc run to its end on the PC this process points at; input is its
// standard input.
inline Run pelmora_pc(const std::vector<std::string>& args, const std::string& input = "") {
    return run(bin_program("pelmora-pc"), args, input);
}

// pelmora-pc on the PC folder given (the hardware behind the ppdev stand-in).
inline Run pelmora_pc_in(const std::string& folder, const std::vector<std::string>& args) {
    const char* was = getenv("PELMORA_PC_DIR");
    std::string pc = was ? was : "";
    setenv("PELMORA_PC_DIR", folder.c_str(), 1);
    Run r = pelmora_pc(args);
    if (was) setenv("PELMORA_PC_DIR", pc.c_str(), 1);
    else unsetenv("PELMORA_PC_DIR");
    return r;
}

// A fresh PC for an end-to-end test, with pelmora-pc at hand.
class EndToEndPc : public FreshPc {
public:
    static pelmora::testing::Run pc(const std::vector<std::string>& args, const std::string& input = "") {
        return pelmora_pc(args, input);
    }
};

}  // namespace pelmora::testing
