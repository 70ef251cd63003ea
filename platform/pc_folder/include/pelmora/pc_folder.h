// The emulated PC's folder: it holds all the state Windows would keep
// outside a process.
#pragma once

#include <sys/stat.h>

#include <string>

#include "win_types.h"

namespace pelmora::pc {

// $PELMORA_PC_DIR, else $XDG_STATE_HOME/pelmora-pc, else
// ~/.local/state/pelmora-pc; created with mode 0700 on first use. Used only
// when it and every entry in it belong to the user and no one else may
// write them, and when no one else can swap it: every folder above it
// belongs to root or the user and no one else may write it, unless it has
// the sticky bit and the next folder down is the user's own. Its path with
// no link in it, for messages; empty when it cannot be had (errno tells why,
// and the reason has been said on standard error).
PELMORA_API_CXX const std::string& dir();

// The PC folder is path (absolute), which the program that loaded the
// platform was given by its own setting (LCDd's PCDir): the messages about
// the folder name that setting, and the programs it starts are given the
// folder too. Call it before the PC is first used.
PELMORA_API_CXX void use_dir(const std::string& path, const std::string& setting);

// The PC folder as it was checked, held open for the life of the process:
// everything in it is opened relative to this descriptor, never by the
// path again, so that a folder renamed or swapped above it cannot send a
// program elsewhere. Open files with files::open_private (pelmora/host.h):
// openat, O_NOFOLLOW, the entry checked on its descriptor. A library that
// takes only paths (SQLite) reaches the same folder as /proc/self/fd/N/name
// (magic links it must be allowed to follow) or through a VFS of its own
// that opens with openat. Never close it. -1 when the PC cannot be had, as
// dir() is empty.
PELMORA_API_CXX int dir_fd();

// A line in English for the user, beside a message in Czech or in its
// place where no box is shown: on standard error as "program: line", the
// form a reader of the run's standard error (the demo) knows it by; inside
// a program with a log of its own (LCDd), in that log (host_program.h).
PELMORA_API_CXX void tell_in_english(const std::string& line);

// Why the driver file at path, as fstat gave it, is not to be loaded, with
// what to do; empty when it may be: it belongs to the user or to root, and
// no one else may change it.
PELMORA_API_CXX std::string driver_file_problem(const std::string& path, const struct stat& st);
// What to do about a driver file at path that is not to be trusted, or one
// in a folder that is not: to root, a copy of root's own.
PELMORA_API_CXX std::string driver_file_fix(const std::string& path);

}  // namespace pelmora::pc
