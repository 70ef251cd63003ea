#include "text_writer.h"

namespace pelmora::lcdd {

bool TextWriter::configure(CharMap map, Encoding encoding, std::string* why) {
    map_ = map;
    encoding_ = encoding;
    return decoder_.set_encoding(encoding, why);
}

void TextWriter::write(Screen& screen, int x, int y, std::string_view bytes) const {
    if (y < 0 || y >= screen.height()) return;
    if (map_ == CharMap::None) {
        for (size_t i = 0; i < bytes.size(); ++i) screen.put(x + static_cast<int>(i), y, static_cast<uint8_t>(bytes[i]));
        return;
    }
    std::u32string text = decoder_.decode(bytes);
    for (size_t i = 0; i < text.size(); ++i) {
        int column = x + static_cast<int>(i);
        if (column < 0) continue;
        if (column >= screen.width()) break;
        Shown shown = shown_as(map_, text[i]);
        uint8_t code = shown.code;
        // The same letters find the same custom characters frame after
        // frame; one that finds none stays its closest until one frees.
        if (shown.glyph)
            if (auto custom = screen.glyph_code(*shown.glyph)) code = *custom;
        screen.put(column, y, code);
    }
}

}  // namespace pelmora::lcdd
