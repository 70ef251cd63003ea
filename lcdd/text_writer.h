// LCDd's strings on the screen: decoded from the clients' code page and
// shown through the character map, letters the ROM lacks drawn in custom
// characters while the frame has one free, else as their closest.
#pragma once

#include <string>
#include <string_view>

#include "char_map.h"
#include "screen_buffer.h"

namespace pelmora::lcdd {

class TextWriter {
public:
    bool configure(CharMap map, Encoding encoding, std::string* why);
    CharMap map() const { return map_; }
    Encoding encoding() const { return encoding_; }

    // The text from column x of row y (from 0), a character a cell, cut at the edge.
    void write(Screen& screen, int x, int y, std::string_view bytes) const;

private:
    CharMap map_ = CharMap::None;
    Encoding encoding_ = Encoding::Latin1;
    TextDecoder decoder_;
};

}  // namespace pelmora::lcdd
