// Cases from the HD44780U datasheet, driven through the port as a 4-bit host
// drives the display: the font that two-line mode forces, the cursor while
// AC selects CGRAM, the 5x10 cell in the picture, and the execution times
// and the blink on slower and faster oscillators.
#include <gtest/gtest.h>
#include <png.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "lcd_host.h"
#include "sim/display_view.h"
#include "sim/picture.h"
#include "sim/state_text.h"
#include "virtual_port.h"

using namespace pelmora::sim;
using pelmora::sim::testing::LcdHost;
using pelmora::sim::testing::VirtualPort;

namespace {

// A CGRAM byte that tells the glyphs apart: no two glyph bases, of 8 or of
// 16 rows, start alike.
uint8_t cgram_byte(int address) { return static_cast<uint8_t>((address & 0x1F) ^ (address & 0x20 ? 0x15 : 0)); }

class Datasheet : public pelmora::sim::testing::DisplayTest {
protected:
    void send(std::initializer_list<int> instructions) {
        for (int i : instructions) ASSERT_TRUE(host.write_instruction(static_cast<uint8_t>(i))) << i;
    }
    void write(std::initializer_list<int> bytes) {
        for (int b : bytes) ASSERT_TRUE(host.write_character(static_cast<uint8_t>(b))) << b;
    }
    std::vector<uint8_t> dots(int column) {
        CellDots cell = cell_dots(port.state(), 0, column, port.now());
        return std::vector<uint8_t>(cell.rows, cell.rows + cell.height);
    }
    std::string json() { return state_json(port.state(), port.now()); }
};

TEST_F(Datasheet, TwoLineModeIgnoresF) {
    ASSERT_TRUE(host.write_instruction(0x40));
    for (int a = 0; a < 64; ++a) ASSERT_TRUE(host.write_character(cgram_byte(a)));
    struct Case {
        const char* name;
        int function_set;
        int code;
        int base;    // the CGRAM address of the glyph's first row
        int height;  // rows shown, the cursor line included
    } cases[] = {
        {"two lines, 5x8", 0x28, 0x01, 8, 8},
        {"two lines, F set: still 5x8", 0x2C, 0x01, 8, 8},
        {"two lines, F set: code 2 is the third glyph", 0x2C, 0x02, 16, 8},
        {"two lines, F set: code bit 3 ignored", 0x2C, 0x0F, 56, 8},
        {"one line, 5x8", 0x20, 0x09, 8, 8},
        {"one line, 5x10: codes 0 and 1 are glyph 0, 11 rows", 0x24, 0x01, 0, 11},
        {"one line, 5x10: code 2 is glyph 1", 0x24, 0x02, 16, 11},
        {"one line, 5x10: code bits 0 and 3 ignored", 0x24, 0x0F, 48, 11},
    };
    for (const Case& c : cases) {
        send({c.function_set, 0x80});
        write({c.code});
        std::vector<uint8_t> expected;
        for (int r = 0; r < c.height; ++r) expected.push_back(cgram_byte(c.base + r));
        EXPECT_EQ(dots(0), expected) << c.name;
        // The state keeps the F that was written.
        EXPECT_EQ(port.state().lcd.F, (c.function_set & 0x04) != 0) << c.name;
        EXPECT_NE(json().find(std::string("\"F\":") + (c.function_set & 0x04 ? "1" : "0")), std::string::npos) << c.name;
        EXPECT_NE(json().find(c.height == 11 ? "\"font\":\"5x10\"" : "\"font\":\"5x8\""), std::string::npos) << c.name;
    }
    EXPECT_TRUE(port.events(TraceKind::Violation).empty());
}

TEST_F(Datasheet, CursorStaysWhileAcSelectsCgram) {
    struct Case {
        const char* name;
        std::vector<int> instructions;
        int cgram_writes;
        bool shown;
        int column;
    } cases[] = {
        {"AC 5 in CGRAM: at DDRAM address 5", {0x0E, 0x45}, 0, true, 5},
        {"it follows AC as CGRAM is written", {0x0E, 0x45}, 3, true, 8},
        {"address 0x10 is off the glass", {0x0E, 0x50}, 0, false, 0},
        {"and on it once the display has shifted", {0x0E, 0x18, 0x18, 0x18, 0x18, 0x50}, 0, true, 12},
        {"the blink alone shows too", {0x0D, 0x42}, 0, true, 2},
        {"not with the display off", {0x0A, 0x45}, 0, false, 0},
    };
    for (const Case& c : cases) {
        send({0x01, 0x06});
        for (int i : c.instructions) send({i});
        for (int n = 0; n < c.cgram_writes; ++n) write({0x00});
        ASSERT_TRUE(port.state().lcd.AC_cgram) << c.name;
        CursorView cursor = cursor_view(port.state(), port.now());
        EXPECT_EQ(cursor.shown, c.shown) << c.name;
        if (!c.shown) {
            EXPECT_EQ(framed_view(port.state(), port.now()).find("\u0332"), std::string::npos) << c.name;
            EXPECT_NE(json().find("\"cursor\":{\"shown\":false"), std::string::npos) << c.name;
            continue;
        }
        EXPECT_EQ(cursor.row, 0) << c.name;
        EXPECT_EQ(cursor.column, c.column) << c.name;
        EXPECT_NE(json().find("\"cursor\":{\"shown\":true,\"row\":0,\"column\":" + std::to_string(c.column) + "}"),
                  std::string::npos)
            << c.name;
        if (cursor.underline) {
            std::string marked = "│" + std::string(c.column + 1, ' ') + "\u0332";
            EXPECT_NE(framed_view(port.state(), port.now()).find(marked), std::string::npos) << c.name;
            EXPECT_EQ(dots(c.column).back(), 0x1F) << c.name;
        }
    }
    EXPECT_TRUE(port.events(TraceKind::Violation).empty());
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

Picture read_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return Picture{};
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    return picture;
}

// The dots of a cell in the first row as the picture shows them: each dot
// 3x3 pixels and a pixel of gap, a dot's width between cells, a 12-pixel
// margin; a lit dot on the green backlight is dark.
std::vector<uint8_t> picture_dots(const Picture& p, int column, int dots_high) {
    constexpr int kDot = 4, kMargin = 12;
    std::vector<uint8_t> rows;
    for (int y = 0; y < dots_high; ++y) {
        uint8_t bits = 0;
        for (int x = 0; x < 5; ++x) {
            int px = kMargin + column * 6 * kDot + x * kDot + 1, py = kMargin + y * kDot + 1;
            if (p.rgb[(static_cast<size_t>(py) * p.width + px) * 3 + 1] < 0x80) bits |= 0x10 >> x;
        }
        rows.push_back(bits);
    }
    return rows;
}

TEST_F(Datasheet, FiveByTenCellsInThePicture) {
    const std::vector<uint8_t> glyph = {0x1F, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x1F, 0x04, 0x0E, 0x15, 0x04};
    send({0x24, 0x40});  // one line, 5x10 dots; CGRAM glyph 0
    for (uint8_t row : glyph) write({row});
    send({0x80});
    write({0x00, 0xE7});  // the glyph, and A00's g with its descender
    send({0x0E});         // the cursor under the third cell
    // As the datasheet draws it: the bowl in rows 2-6, the descender in rows 7-9.
    const std::vector<uint8_t> g = {0x00, 0x00, 0x0F, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E, 0x00};
    std::vector<uint8_t> cursor(11, 0x00);
    cursor[10] = 0x1F;

    std::string path = ::testing::TempDir() + "five_by_ten.png";
    std::string why;
    ASSERT_TRUE(write_png(port.state(), port.now(), Backlight::Green, path, &why)) << why;
    Picture tall = read_png(path);
    ASSERT_EQ(tall.width, 2 * 12 + 16 * 24 - 4);
    ASSERT_EQ(tall.height, 2 * 12 + 2 * 13 * 4 - 8);  // 11 rows of dots and 2 of gap a line
    EXPECT_EQ(picture_dots(tall, 0, 11), glyph);
    EXPECT_EQ(picture_dots(tall, 1, 11), g);
    EXPECT_EQ(picture_dots(tall, 2, 11), cursor);

    // Two lines force 5x8: the first eight rows, the cursor on the eighth.
    send({0x2C});
    ASSERT_TRUE(write_png(port.state(), port.now(), Backlight::Green, path, &why)) << why;
    Picture low = read_png(path);
    ASSERT_EQ(low.height, 2 * 12 + 2 * 10 * 4 - 8);
    EXPECT_EQ(picture_dots(low, 1, 8), std::vector<uint8_t>(g.begin(), g.begin() + 8));
    EXPECT_EQ(picture_dots(low, 2, 8), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0x1F}));
    std::remove(path.c_str());
    EXPECT_TRUE(port.events(TraceKind::Violation).empty());
}

TEST(DatasheetTiming, BusyFlagFollowsTheOscillator) {
    constexpr int kPowerOn = -1;
    struct Case {
        uint16_t osc_khz;
        int instruction;     // or the power coming on
        double datasheet_us;  // 270 kHz times 270 / fosc
    } cases[] = {
        {190, 0x06, 52.6},  {190, 0x01, 2160},  {190, 0x02, 2160},  {190, kPowerOn, 14210},
        {270, 0x06, 37},    {270, 0x01, 1520},  {270, 0x02, 1520},  {270, kPowerOn, 10000},
        {350, 0x06, 28.54}, {350, 0x01, 1172.6}, {350, 0x80, 28.54}, {350, kPowerOn, 7714},
    };
    for (const Case& c : cases) {
        VirtualPort port;
        LcdHost host(port, VirtualPort::kBase);
        port.state().module.osc_khz = c.osc_khz;
        if (c.instruction != kPowerOn) {
            ASSERT_TRUE(host.initialise());
        }
        port.pass_us(20000);  // whatever ran before has long finished
        // From here the board and the host take no time: the transfer ends
        // now, and the busy flag is read exactly when the test says.
        port.state().board.latency_us = 0;
        port.set_speed(0);
        bool sent = c.instruction == kPowerOn ? host.power_on() : host.write_instruction(static_cast<uint8_t>(c.instruction));
        ASSERT_TRUE(sent);
        uint8_t value = 0;
        port.pass_us(c.datasheet_us * 0.98);
        ASSERT_TRUE(host.read_byte(false, &value));
        EXPECT_EQ(value & 0x80, 0x80) << c.osc_khz << " kHz, " << c.instruction;
        port.pass_us(c.datasheet_us * 0.04);
        ASSERT_TRUE(host.read_byte(false, &value));
        EXPECT_EQ(value & 0x80, 0x00) << c.osc_khz << " kHz, " << c.instruction;
        EXPECT_TRUE(port.events(TraceKind::Violation).empty()) << c.osc_khz << " kHz, " << c.instruction;
    }
}

TEST(DatasheetTiming, TheToolsPaceOnSlowModules) {
    // The tool's transfers as close together as they ever come: each wait
    // exactly the 1 ms the tool waits at least, the board answering in its
    // 20 us. A transfer then completes 16 ms or more after the one before,
    // and the first half of the initialisation comes 23 ms after the power:
    // enough down to 190 kHz (a power-on reset of 14 ms); at 100 kHz the
    // reset lasts 27 ms and the chip loses that half.
    using Events = std::vector<std::pair<int, int>>;
    const int busy = static_cast<int>(Violation::WriteWhileBusy);
    struct Case {
        uint16_t osc_khz;
        Events lost;
    } cases[] = {{350, {}}, {270, {}}, {190, {}}, {100, {{0x30, busy}}}};
    for (const Case& c : cases) {
        VirtualPort port;
        LcdHost host(port, VirtualPort::kBase);
        port.state().module.osc_khz = c.osc_khz;
        ASSERT_TRUE(host.initialise());
        for (uint8_t i : {0x02, 0x01}) ASSERT_TRUE(host.write_instruction(i));
        ASSERT_TRUE(host.write_text("Cr:9999 9:05 AM "));
        for (uint8_t i : {0x0F, 0x07, 0xC0, 0x45, 0x06, 0x02, 0x01}) ASSERT_TRUE(host.write_instruction(i));
        ASSERT_TRUE(host.write_character('k'));
        EXPECT_EQ(port.events(TraceKind::Violation), c.lost) << c.osc_khz << " kHz";
        EXPECT_EQ(port.line(0), "k" + std::string(15, ' ')) << c.osc_khz << " kHz";
    }
}

TEST(DatasheetTiming, BlinkFollowsTheOscillator) {
    // The blink alternates every 409.6 ms at 250 kHz: 379 ms at 270 kHz,
    // 758 ms at 135 kHz.
    struct Case {
        uint16_t osc_khz;
        double after_ms;
        bool block;
    } cases[] = {
        {270, 1, true}, {270, 370, true}, {270, 390, false}, {270, 760, true},
        {135, 1, true}, {135, 740, true}, {135, 780, false},
    };
    for (const Case& c : cases) {
        VirtualPort port;
        LcdHost host(port, VirtualPort::kBase);
        port.state().module.osc_khz = c.osc_khz;
        ASSERT_TRUE(host.initialise());
        ASSERT_TRUE(host.write_instruction(0x0D));
        uint64_t at = port.state().lcd.power_on_ns + static_cast<uint64_t>(c.after_ms * 1e6);
        EXPECT_EQ(cursor_view(port.state(), at).block_now, c.block) << c.osc_khz << " kHz, " << c.after_ms << " ms";
    }
}

}  // namespace
