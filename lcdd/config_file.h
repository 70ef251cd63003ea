// LCDd's configuration file as the driver reads it for itself: LCDd's
// functions give a key's value, but not which keys a section holds.
#pragma once

#include <string>
#include <vector>

namespace pelmora::lcdd {

// The file LCDd was started with: its -c, else LCDd's own default.
std::string lcdd_config_file();

// The keys of section in the file, as written, in their order; none when
// the file cannot be read. Sections and keys are named in any case, as LCDd
// takes them; lines that begin with # or ; are comments.
std::vector<std::string> section_keys(const std::string& file, const std::string& section);

// The warning for keys of the driver's section that it does not know, naming
// the ones it knows; "" when it knows them all.
std::string unknown_keys_warning(const std::string& section, const std::vector<std::string>& keys,
                                 const std::vector<std::string>& known);

}  // namespace pelmora::lcdd
