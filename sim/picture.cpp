#include "sim/picture.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/display_view.h"

namespace pelmora::sim {

Picture draw_display(const MachineState& s, uint64_t now, Backlight backlight) {
    // Each dot a 3x3 square with a pixel of gap; a dot's width between
    // characters and two between lines, as on a module's glass.
    constexpr int kDot = 4, kMargin = 12;
    const int dots_high = cell_height(s);
    const int cell_w = 6 * kDot, cell_h = (dots_high + 2) * kDot;
    const int width = 2 * kMargin + s.module.columns * cell_w - kDot;
    const int height = 2 * kMargin + s.module.rows * cell_h - 2 * kDot;
    struct Rgb { uint8_t r, g, b; };
    bool lit = s.lcd.powered;
    Rgb background = backlight == Backlight::Green ? Rgb{0x9C, 0xC8, 0x2E} : Rgb{0x20, 0x48, 0xE0};
    Rgb off_dot = backlight == Backlight::Green ? Rgb{0x90, 0xBA, 0x2A} : Rgb{0x28, 0x54, 0xEA};
    Rgb on_dot = backlight == Backlight::Green ? Rgb{0x22, 0x36, 0x0C} : Rgb{0xEC, 0xF2, 0xFF};
    if (!lit) background = off_dot = backlight == Backlight::Green ? Rgb{0x86, 0x94, 0x70} : Rgb{0x50, 0x58, 0x70};

    Picture picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    auto fill = [&](int x0, int y0, int w, int h, Rgb c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                uint8_t* p = &picture.rgb[(static_cast<size_t>(y) * width + x) * 3];
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
    };
    fill(0, 0, width, height, background);
    for (int row = 0; row < s.module.rows; ++row) {
        for (int column = 0; column < s.module.columns; ++column) {
            CellDots cell = cell_dots(s, row, column, now);
            for (int y = 0; y < cell.height; ++y)
                for (int x = 0; x < 5; ++x)
                    fill(kMargin + column * cell_w + x * kDot, kMargin + row * cell_h + y * kDot, kDot - 1, kDot - 1,
                         cell.rows[y] >> (4 - x) & 1 ? on_dot : off_dot);
        }
    }
    return picture;
}

bool write_png(const MachineState& s, uint64_t now, Backlight backlight, const std::string& path, std::string* why) {
    Picture picture = draw_display(s, now, backlight);
    const int width = picture.width, height = picture.height;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        *why = path + ": the picture could not be written";
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, &picture.rgb[static_cast<size_t>(y) * width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace pelmora::sim
