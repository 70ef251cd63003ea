// The PC's named objects, each a file in its objects folder that every
// handle to the object holds locked.
#pragma once

namespace pelmora::kernel {

// Removes the files of the objects that no process holds any more.
void remove_unheld_objects();

}  // namespace pelmora::kernel
