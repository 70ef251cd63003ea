// pelmora: drives the HD44780 display behind the parallel port's interface
// board, one switch a run.
#include "options.h"
#include "roots_pc.h"
#include "run_tool.h"

int main(int argc, char** argv) {
    if (auto status = pelmora::tool::answer_option(argc, argv)) return *status;
    pelmora::tool::note_roots_own_pc();
    return pelmora::tool::Run_Tool();
}
