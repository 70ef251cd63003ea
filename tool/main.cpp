// pelmora: drives the HD44780 display behind the parallel port's interface
// board, one switch a run.
#include "run_tool.h"

int main() { return pelmora::tool::Run_Tool(); }
