#include "views_note.h"

#include <cstdio>

#include "pelmora/pc.h"

namespace pelmora::pccli {

std::string real_port_note() {
    std::string backend = pc::setting("ports").value_or("sim");
    if (backend == "sim") return "";
    return "LPT1 is now a real port (" + backend + "); the simulated display shows only what it last saw";
}

void print_real_port_note() {
    std::string note = real_port_note();
    std::fflush(stdout);
    if (!note.empty()) std::fprintf(stderr, "pelmora-pc: note: %s\n", note.c_str());
}

}  // namespace pelmora::pccli
