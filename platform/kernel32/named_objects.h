// The PC's named objects, each a file in its objects folder that every
// handle to the object holds locked; owning one is a lock on its file's
// first byte, and the file's length says whether it is owned.
#pragma once

#include <string>

#include "win_types.h"

namespace pelmora::kernel {

// The PC's objects folder, held open; -1 with *error set when it cannot be had.
int open_objects(std::string* path, DWORD* error);

// The file an object's name is kept in. Object names are case-sensitive and
// may hold any character but the backslash; the file name keeps them apart
// byte for byte.
std::string file_name_for(const std::string& name);

// Opens the named object's file in the objects folder; *created tells
// whether no other handle existed. A creator that asks for it owns the new
// object (*owner_fd) before anyone can open it. -1 with *error set otherwise.
int open_named(int folder_fd, const std::string& folder, const std::string& file, bool initial_owner, bool* created,
               int* owner_fd, DWORD* error);

// Another descriptor of the object file that object_fd holds, opened anew
// in its folder; -1 with errno set when the name no longer is that file.
int reopen_object(int folder_fd, const std::string& folder, const std::string& file, int object_fd);

// Makes fd, a descriptor of a named object's own, hold its ownership; -1
// (fd closed) when it is not had within the time (*timed_out) or cannot be
// marked (errno). *abandoned: the last owner ended without releasing it.
int take_ownership(int fd, DWORD milliseconds, bool* abandoned, bool* timed_out);

// Marks the file owned, or not.
bool mark_owned(int fd, bool owned);

// Removes the files of the objects that no process holds any more.
void remove_unheld_objects();

// Every mutex handle of this process lets go of the objects folder it keeps,
// before the process changes its user: the handles and what they own stay
// held, but no object file is opened anew through them (a wait for one
// fails).
void let_go_of_object_folders();

}  // namespace pelmora::kernel
