// What the layers above use of the PC folder, beyond pelmora/pc_folder.h.
#pragma once

#include <string>

#include "win_types.h"

namespace pelmora::pc {

// Why an entry of the PC folder held as fd, or of a folder in it down to
// depth levels, is not to be trusted, and what to do about it; empty when
// all is well. The folders at the last level hold files alone.
std::string folder_problem(int fd, const std::string& path, int depth);

// The Win32 code for a failed file operation of the PC.
LONG win32_from_errno(int error);

// Says on standard error why the PC cannot be used; each reason once.
void report_unusable(const std::string& why);
void forget_reports();

// Forgets the folder chosen, so that the next use finds it again (a test
// that moves to a fresh PC).
void forget_dir();

// Lets go of the folder's descriptor for good, before the process changes
// its user: nothing in the folder is opened again. dir() keeps its path,
// for messages; dir_fd() gives -1, with errno EACCES.
void let_go_of_folder();
bool folder_let_go();

}  // namespace pelmora::pc
