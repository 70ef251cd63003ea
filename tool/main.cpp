// pelmora: drives the HD44780 display behind the parallel port's interface
// board, one switch a run.
#include <signal.h>

#include "options.h"
#include "roots_pc.h"
#include "run_tool.h"

int main(int argc, char** argv) {
    // A standard error no one reads any more (the demo that started the run
    // has ended) fails a write, as on Windows, and never ends the run before
    // it gives port access back.
    signal(SIGPIPE, SIG_IGN);
    if (auto status = pelmora::tool::answer_option(argc, argv)) return *status;
    pelmora::tool::note_roots_own_pc();
    return pelmora::tool::Run_Tool();
}
