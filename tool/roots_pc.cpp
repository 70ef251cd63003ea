#include "roots_pc.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pelmora/pc.h"
#include "pelmora/program_folders.h"

namespace pelmora::tool {

void note_roots_own_pc() {
    const char* user = std::getenv("SUDO_USER");
    if (geteuid() != 0 || !user || !*user || std::string(user) == "root" || std::getenv("PELMORA_PC_DIR")) return;
    if (pc::dir().empty() || pc::setting("ports").value_or("sim") != "sim") return;
    // pelmora-pc by its path: sudo's own PATH may not reach the folder.
    std::fprintf(stderr,
                 "pelmora: note: run through sudo, pelmora uses root's own PC (%s), not %s's, and its LPT1 is the "
                 "simulator; to drive a real port as root, make it root's LPT1: sudo %s/pelmora-pc ports use "
                 "parportN\n",
                 pc::dir().c_str(), user, paths::program_dir().c_str());
}

}  // namespace pelmora::tool
