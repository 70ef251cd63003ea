// What the reader of registration files gives the applier and the writer.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pelmora/reg_file.h"

namespace pelmora::regfile {

// The first line of each kind of file.
constexpr std::string_view kVersion5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kVersion4 = "REGEDIT4";

// Reads the entries of a file's bytes (as decode_file takes them) in their
// order, each handed to take, which may stop the reading by giving false
// (and then says why in *error). Only one line and one entry are held at a
// time, whatever the file's size.
bool read_entries(std::string_view bytes, const std::function<bool(Entry&)>& take, std::string* error);

}  // namespace pelmora::regfile
