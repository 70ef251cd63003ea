// How a run of the tool ends, as scripts read it.
#pragma once

namespace pelmora::tool {

constexpr int kExitDone = 0;             // the switch was performed (windows included)
constexpr int kExitAlreadyRunning = 1;   // another instance runs
constexpr int kExitRefused = 2;          // no word, unknown switch, missing second word, number out of range
constexpr int kExitNoPort = 3;           // the port cannot be opened
constexpr int kExitNoAcknowledge = 4;    // the interface board did not acknowledge
constexpr int kExitLibraryMissing = 5;   // a library or one of its functions is missing

}  // namespace pelmora::tool
