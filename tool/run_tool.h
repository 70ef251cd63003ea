// One run of the tool: one switch, with port access taken and given back.
#pragma once

namespace pelmora::tool {

// Performs the run and gives the process's exit status.
int Run_Tool();

}  // namespace pelmora::tool
