// The display as a 4-bit host on this wiring drives it: each case a
// sequence of transfers, then the display, the address counter and the trace.
#include <gtest/gtest.h>

#include <functional>

#include "lcd_host.h"
#include "sim/character_rom.h"
#include "virtual_port.h"

using namespace pelmora::sim;
using pelmora::sim::testing::LcdHost;
using pelmora::sim::testing::VirtualPort;

namespace {

class Display : public pelmora::sim::testing::DisplayTest {
protected:
    uint8_t ac() const { return const_cast<VirtualPort&>(port).state().lcd.AC; }
};

TEST(DisplayStart, InitialisationByTheHalves3And2) {
    VirtualPort port;
    LcdHost host(port, VirtualPort::kBase);
    ASSERT_TRUE(host.initialise());
    ASSERT_TRUE(host.write_text("ahoj"));
    EXPECT_EQ(port.line(0), "ahoj            ");
    EXPECT_EQ(port.line(1), "                ");
    EXPECT_EQ(port.state().lcd.AC, 4);

    using Events = std::vector<std::pair<int, int>>;
    EXPECT_EQ(port.events(TraceKind::Power), (Events{{1, 0}}));  // it was off already: one change
    EXPECT_EQ(port.events(TraceKind::Instr),
              (Events{{0x30, 8}, {0x20, 8}, {0x28, 4}, {0x08, 4}, {0x01, 4}, {0x0C, 4}, {0x06, 4}}));
    EXPECT_EQ(port.events(TraceKind::Data), (Events{{'a', 0}, {'h', 0}, {'o', 0}, {'j', 0}}));
    EXPECT_TRUE(port.events(TraceKind::Violation).empty());
    const Hd44780State& l = port.state().lcd;
    EXPECT_FALSE(l.DL);
    EXPECT_TRUE(l.N);
    EXPECT_TRUE(l.D);
    EXPECT_FALSE(l.C);
    EXPECT_TRUE(l.ID);
}

TEST(DisplayStart, PowerOnResetState) {
    VirtualPort port;
    LcdHost host(port, VirtualPort::kBase);
    ASSERT_TRUE(host.power_on());
    const Hd44780State& l = port.state().lcd;
    EXPECT_TRUE(l.powered);
    EXPECT_TRUE(l.DL);
    EXPECT_FALSE(l.N || l.F || l.D || l.C || l.B || l.S);
    EXPECT_TRUE(l.ID);
    EXPECT_EQ(l.AC, 0);
    for (uint8_t c : l.DDRAM) EXPECT_EQ(c, 0x20);
    // Busy for 10 ms after the power came: the busy flag, on DB7, reads 1 and
    // in 8-bit mode DB0-DB3 read 0.
    uint8_t read = 0;
    port.set_speed(0.01);
    ASSERT_TRUE(host.read_busy_flag(&read));
    EXPECT_EQ(read, 0x80);
    port.set_speed(1);
    port.wait_ms(10);
    ASSERT_TRUE(host.read_busy_flag(&read));
    EXPECT_EQ(read, 0x00);
}

struct Step {
    enum Kind { Instr, Text } kind;
    int value;
    std::string text;
};
Step I(int v) { return Step{Step::Instr, v, ""}; }
Step T(std::string t) { return Step{Step::Text, 0, std::move(t)}; }

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string line1, line2;
    int ac;
};

TEST_F(Display, InstructionsAddressesAndWraps) {
    const Case cases[] = {
        {"clear", {T("abc"), I(0x01)}, "", "", 0x00},
        {"home keeps the text", {T("abc"), I(0x02)}, "abc", "", 0x00},
        {"second line", {I(0xC0), T("xy")}, "", "xy", 0x42},
        {"decrement", {I(0x85), I(0x04), T("ab")}, "    ba", "", 0x03},
        {"cursor right and left", {T("a"), I(0x14), I(0x14), I(0x10), T("b")}, "a b", "", 0x03},
        {"line 1 wraps to line 2", {I(0xA7), T("xy")}, "", "y", 0x41},
        {"line 2 wraps to line 1", {I(0xE7), T("zq")}, "q", "", 0x01},
        {"backwards from line 2 to line 1", {I(0xC0), I(0x04), T("pq")}, "", "p", 0x26},
        {"backwards from line 1 to line 2", {I(0x80), I(0x04), T("pq")}, "p", "", 0x66},
        {"0x28 to 0x3F select the line's first cells", {I(0xA8), T("m")}, "m", "", 0x29},
        {"one line: 0x4F wraps to 0x00", {I(0x20), I(0xCF), T("ab")}, "b", "", 0x01},
        {"display shift left", {T("abc"), I(0x18)}, "bc", "", 0x03},
        {"display shift right", {T("abc"), I(0x1C)}, " abc", "", 0x03},
        {"entry shift moves the display", {I(0x90), I(0x07), T("ab")}, "ab", "", 0x12},
        {"display off shows nothing", {T("abc"), I(0x08)}, "", "", 0x03},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(host.write_instruction(0x01));
        ASSERT_TRUE(host.write_instruction(0x06));
        ASSERT_TRUE(host.write_instruction(0x0C));
        ASSERT_TRUE(host.write_instruction(0x28));
        for (const Step& s : c.steps) {
            if (s.kind == Step::Instr) ASSERT_TRUE(host.write_instruction(static_cast<uint8_t>(s.value))) << c.name;
            else ASSERT_TRUE(host.write_text(s.text)) << c.name;
        }
        std::string l1 = c.line1 + std::string(16 - c.line1.size(), ' ');
        std::string l2 = c.line2 + std::string(16 - c.line2.size(), ' ');
        if (std::string(c.name) == "entry shift moves the display") {
            // Written at 0x10 and 0x11 with the display moving left after
            // each: they now stand at columns 14 and 15.
            l1 = std::string(14, ' ') + "ab";
        }
        EXPECT_EQ(port.line(0), l1) << c.name;
        EXPECT_EQ(port.line(1), l2) << c.name;
        EXPECT_EQ(ac(), c.ac) << c.name;
    }
    EXPECT_TRUE(port.events(TraceKind::Violation).empty());
}

TEST_F(Display, CgramGlyphShowsOnTheDisplay) {
    const uint8_t bell[8] = {0x04, 0x0E, 0x0E, 0x0E, 0x1F, 0x00, 0x04, 0x00};
    ASSERT_TRUE(host.write_instruction(0x48));  // CGRAM, glyph 1
    for (uint8_t row : bell) ASSERT_TRUE(host.write_character(row));
    EXPECT_EQ(ac(), 0x10);
    EXPECT_TRUE(port.state().lcd.AC_cgram);
    ASSERT_TRUE(host.write_instruction(0x80));
    ASSERT_TRUE(host.write_character(0x01));
    ASSERT_TRUE(host.write_character(0x09));  // codes 8-15 are 0-7 again
    for (int column : {0, 1}) {
        CellDots cell = cell_dots(port.state(), 0, column, port.now());
        EXPECT_EQ(std::vector<uint8_t>(cell.rows, cell.rows + cell.height), std::vector<uint8_t>(bell, bell + 8)) << column;
    }
    EXPECT_EQ(port.line(0), "\u2592\u2592              ");
    auto data = port.events(TraceKind::Data);
    ASSERT_EQ(data.size(), 10u);
    EXPECT_EQ(data[0], std::make_pair(0x04, 1));  // into CGRAM
    EXPECT_EQ(data[8], std::make_pair(0x01, 0));  // into DDRAM
}

TEST_F(Display, BusyFlagAndAddressCounterReads) {
    ASSERT_TRUE(host.write_text("abc"));
    uint8_t value = 0;
    ASSERT_TRUE(host.read_byte(false, &value));
    EXPECT_EQ(value, 0x03);  // not busy, AC 3
    auto reads = port.events(TraceKind::Read);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back(), std::make_pair(0x03, 0));

    // A host fast enough to catch the clear still running.
    port.set_speed(0.01);
    ASSERT_TRUE(host.write_instruction(0x01));
    ASSERT_TRUE(host.read_byte(false, &value));
    EXPECT_EQ(value, 0x80);

    // And data reads back what was written, moving AC on.
    port.set_speed(1);
    ASSERT_TRUE(host.write_text("xyz"));
    ASSERT_TRUE(host.write_instruction(0x81));
    ASSERT_TRUE(host.read_byte(true, &value));
    EXPECT_EQ(value, 'y');
    EXPECT_EQ(ac(), 0x02);
    EXPECT_TRUE(port.events(TraceKind::Violation).empty());
}

TEST_F(Display, TransfersTheChipWouldLoseAreLostAndRecorded) {
    port.set_speed(0.01);
    ASSERT_TRUE(host.write_instruction(0x01));
    ASSERT_TRUE(host.write_character('a'));  // 1.52 ms have not passed
    auto violations = port.events(TraceKind::Violation);
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0], std::make_pair(int{'a'}, static_cast<int>(Violation::WriteWhileBusy)));
    port.set_speed(1);
    EXPECT_EQ(port.line(0), std::string(16, ' '));

    port.clear_trace();
    ASSERT_TRUE(host.power_off());
    ASSERT_TRUE(host.write_character('b'));
    EXPECT_FALSE(port.events(TraceKind::Violation).empty());
    EXPECT_EQ(port.events(TraceKind::Violation)[0].second, static_cast<int>(Violation::Unpowered));
    EXPECT_TRUE(port.events(TraceKind::Data).empty());
}

TEST_F(Display, AHostThatLosesAHalfStaysOutOfStep) {
    ASSERT_TRUE(host.write_nibble(0x40, true));  // a lone upper half
    ASSERT_TRUE(host.write_text("ab"));
    auto data = port.events(TraceKind::Data);
    ASSERT_EQ(data.size(), 2u);
    // Every byte is now made of the halves of two: 0x4 with 0x6, 0x1 with 0x6.
    EXPECT_EQ(data[0].first, 0x46);
    EXPECT_EQ(data[1].first, 0x16);
    EXPECT_EQ(port.state().lcd.nibble_phase, 1);
    // The power cycle of the initialisation brings it back.
    ASSERT_TRUE(host.initialise());
    ASSERT_TRUE(host.write_text("ok"));
    EXPECT_EQ(port.line(0), "ok              ");
}

TEST_F(Display, APowerGlitchKeepsWhatALongOutageResets) {
    ASSERT_TRUE(host.write_text("keep"));
    port.set_speed(0.0001);  // off for far less than a millisecond
    ASSERT_TRUE(host.power_off());
    ASSERT_TRUE(host.power_on());
    port.set_speed(1);
    EXPECT_EQ(port.line(0), "keep            ");
    ASSERT_TRUE(host.power_off());
    port.wait_ms(5);
    ASSERT_TRUE(host.power_on());
    EXPECT_EQ(port.line(0), std::string(16, ' '));  // reset: display off, DDRAM blank
    EXPECT_TRUE(port.state().lcd.DL);
}

TEST_F(Display, CursorAndBlinkAsAPersonSeesThem) {
    ASSERT_TRUE(host.write_text("ab"));
    ASSERT_TRUE(host.write_instruction(0x0F));
    CursorView cursor = cursor_view(port.state(), port.now());
    EXPECT_TRUE(cursor.shown);
    EXPECT_EQ(cursor.row, 0);
    EXPECT_EQ(cursor.column, 2);
    EXPECT_TRUE(cursor.underline);
    // The block alternates with the character every 379 ms.
    bool first = cursor_view(port.state(), port.now()).block_now;
    bool later = cursor_view(port.state(), port.now() + kBlinkHalfPeriodNs).block_now;
    EXPECT_NE(first, later);
    CellDots cell = cell_dots(port.state(), 0, 2, first ? port.now() + kBlinkHalfPeriodNs : port.now());
    EXPECT_EQ(cell.height, 8);
    EXPECT_EQ(cell.rows[7], 0x1F);  // the underline
    EXPECT_EQ(cell.rows[0], 0x00);
}

TEST(DisplayGeometry, RowsThreeAndFourContinueLinesOneAndTwo) {
    struct Geo {
        const char* size;
        uint8_t row3, row4;
    } geos[] = {{"16x4", 0x10, 0x50}, {"20x4", 0x14, 0x54}};
    for (const auto& g : geos) {
        VirtualPort port;
        Geometry geometry;
        ASSERT_TRUE(parse_geometry(g.size, &geometry));
        port.state().module.columns = geometry.columns;
        port.state().module.rows = geometry.rows;
        LcdHost host(port, VirtualPort::kBase);
        ASSERT_TRUE(host.initialise());
        ASSERT_TRUE(host.write_instruction(static_cast<uint8_t>(0x80 | g.row3)));
        ASSERT_TRUE(host.write_text("3"));
        ASSERT_TRUE(host.write_instruction(static_cast<uint8_t>(0x80 | g.row4)));
        ASSERT_TRUE(host.write_text("4"));
        EXPECT_EQ(port.line(2).substr(0, 1), "3") << g.size;
        EXPECT_EQ(port.line(3).substr(0, 1), "4") << g.size;
    }
    Geometry g;
    EXPECT_FALSE(parse_geometry("8x1", &g));
}

TEST(DisplayRom, A00AndA02) {
    EXPECT_EQ(rom_unicode(Rom::A00, 0x5C), U'\u00A5');
    EXPECT_EQ(rom_unicode(Rom::A02, 0x5C), U'\\');
    EXPECT_EQ(rom_unicode(Rom::A00, 0xB1), U'\uFF71');  // katakana a
    EXPECT_EQ(rom_unicode(Rom::A02, 0xE9), U'\u00E9');
    EXPECT_EQ(rom_unicode(Rom::A00, 0x41), U'A');
    const uint8_t a[8] = {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(rom_glyph(Rom::A00, 'A'), rom_glyph(Rom::A00, 'A') + 8), std::vector<uint8_t>(a, a + 8));
}

}  // namespace
