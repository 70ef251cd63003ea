// The two options every command-line program answers, before anything of a
// run: no instance, no port, no window.
#pragma once

#include <optional>

namespace pelmora::tool {

// The exit status when the first word is --help or --version (printed to
// standard output), otherwise nothing.
std::optional<int> answer_option(int argc, char** argv);

}  // namespace pelmora::tool
