// A command line's words, as the system's programs cut it and as a process
// is started with it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "win_types.h"

namespace pelmora::kernel {

// The runs of text between blanks and tabs: no empty words, quotation marks
// kept as they stand. From the word that would be one more than max_words
// on, the text is dropped.
PELMORA_API_CXX std::vector<std::string> command_line_words(std::string_view text,
                                                            size_t max_words = SIZE_MAX);

}  // namespace pelmora::kernel
