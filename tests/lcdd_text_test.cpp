// Text as LCDd's clients write it, through Debian's LCDd and pelmora.so to
// the simulated display: each code page on each character ROM, letters the
// ROM lacks drawn in custom characters beside bars and big numbers, bars of
// every length, and the settings LCDd stops at. The display is read back as
// the simulator holds it: its visible text, DDRAM and CGRAM.
#include <iconv.h>

#include <regex>
#include <set>

#include "lcdd_fixture.h"
#include "letter_glyphs.h"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;

// UTF-8 text in another code page, by the system's tables.
std::string encoded(const std::string& utf8, const std::string& encoding) {
    if (encoding == "utf-8") return utf8;
    iconv_t cd = iconv_open(encoding == "latin1" ? "ISO-8859-1" : encoding.c_str(), "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
    std::string out(utf8.size(), '\0');
    char* in = const_cast<char*>(utf8.data());
    char* at = out.data();
    size_t in_left = utf8.size(), out_left = out.size();
    EXPECT_NE(iconv(cd, &in, &in_left, &at, &out_left), static_cast<size_t>(-1)) << utf8 << " in " << encoding;
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

std::u32string u32(const std::string& utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        int more = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = more == 0 ? b : b & (0x3F >> more);
        for (int k = 1; k <= more; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += c;
        i += more + 1;
    }
    return out;
}

// The display as the simulator holds it.
struct Display {
    std::vector<std::u32string> rows;  // lcd text --slots
    std::string ddram, cgram;          // hex
    int code(int x, int y) const { return std::stoi(ddram.substr(((y % 2 ? 40 : 0) + (y >= 2 ? 20 : 0) + x) * 2, 2), nullptr, 16); }
    lcdd::Glyph glyph(int slot) const {
        lcdd::Glyph g{};
        for (int r = 0; r < 8; ++r) g[r] = static_cast<uint8_t>(std::stoi(cgram.substr((slot * 8 + r) * 2, 2), nullptr, 16));
        return g;
    }
};

std::string code_point(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

int slot_of(char32_t shown) {
    if (shown == U'\u24EA') return 0;
    if (shown >= U'\u2460' && shown <= U'\u2466') return static_cast<int>(shown - U'\u2460') + 1;
    return -1;
}

// Whether the display shows expected: each character as it stands, and
// each in braces ("{š}") from a custom character that holds its drawn glyph.
std::string mismatch(const Display& d, const std::vector<std::string>& expected) {
    for (size_t y = 0; y < expected.size(); ++y) {
        std::u32string want = u32(expected[y]);
        size_t x = 0;
        for (size_t i = 0; i < want.size(); ++i, ++x) {
            if (y >= d.rows.size() || x >= d.rows[y].size()) return "row " + std::to_string(y + 1) + " is short";
            bool drawn = want[i] == U'{' && i + 2 < want.size() && want[i + 2] == U'}';
            char32_t c = drawn ? want[i + 1] : want[i];
            char32_t shown = d.rows[y][x];
            std::string where = "row " + std::to_string(y + 1) + " column " + std::to_string(x + 1) + ": ";
            if (!drawn && shown != c) return where + "shows " + code_point(shown) + " not " + code_point(c);
            if (drawn) {
                int slot = slot_of(shown);
                if (slot < 0) return where + code_point(c) + " is not from a custom character";
                const lcdd::Glyph* g = lcdd::drawn_letter(c);
                if (!g || d.glyph(slot) != *g) return where + "custom character " + std::to_string(slot) + " is not " + code_point(c);
                i += 2;
            }
        }
    }
    return "";
}

class LcddText : public WithLcdd {
protected:
    Display display() {
        Display d;
        std::string text = pc({"lcd", "text", "--slots"}).output;
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            d.rows.push_back(u32(text.substr(at, end - at)));
        std::string state = pc({"lcd", "state"}).output;
        d.ddram = hex(state, "DDRAM");
        d.cgram = hex(state, "CGRAM");
        return d;
    }
    // Waits until accepted(display) gives ""; what it gave last.
    template <typename Accepted>
    std::string await_display(Accepted accepted, std::chrono::milliseconds bound = 5s) {
        std::string why;
        auto deadline = std::chrono::steady_clock::now() + stretched(bound);
        do {
            why = accepted(display());
            if (why.empty()) break;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return why;
    }
    std::unique_ptr<LcddServer> start_with(const std::vector<std::string>& lines) {
        LcddSettings s = as_service();
        s.driver_lines = lines;
        return start(s);
    }
    // A screen of string widgets, a row each; LCDd's protocol takes a
    // backslash as "\\".
    static std::vector<std::string> rows_widgets(const std::vector<std::string>& rows) {
        std::vector<std::string> widgets;
        for (size_t y = 0; y < rows.size(); ++y) {
            std::string name = "r" + std::to_string(y), quoted;
            for (char c : rows[y]) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
            widgets.push_back("widget_add s " + name + " string");
            widgets.push_back("widget_set s " + name + " 1 " + std::to_string(y + 1) + " {" + quoted + "}");
        }
        return widgets;
    }
};

TEST_F(LcddText, EachCodePageShowsTheRightGlyphsOnBothRoms) {
    const std::vector<std::string> western = {"°äöüßµñ÷\\~ÄÖÜé·¥", "Ça va? Größe 5m²"};
    const std::vector<std::string> czech = {"Příliš žluťoučký", "Grüße, 25°C ÷ Ů"};
    struct Case {
        const char* rom;
        const char* encoding;
        const std::vector<std::string>* rows;
        std::vector<std::string> shown;
    } cases[] = {
        // A00: JIS X 0201 and Greek; ß is its β, ° its semi-voiced mark, µ its μ.
        {"A00", "latin1", &western, {"ﾟäöüβμñ÷{\\}{~}AOU{é}･¥", "Ca va? Gröβe 5m2"}},
        {"A02", "latin1", &western, {"°äöüßµñ÷\\~ÄÖÜé·¥", "Ça va? Größe 5m²"}},
        {"A00", "iso-8859-2", &czech, {"P{ř}{í}li{š} {ž}lu{ť}ou{č}k{ý}", "Grüβe, 25ﾟC ÷ {Ů}"}},
        {"A02", "iso-8859-2", &czech, {"P{ř}íli{š} {ž}lu{ť}ou{č}ký", "Grüße, 25°C ÷ {Ů}"}},
        {"A00", "cp1250", &czech, {"P{ř}{í}li{š} {ž}lu{ť}ou{č}k{ý}", "Grüβe, 25ﾟC ÷ {Ů}"}},
        {"A02", "cp1250", &czech, {"P{ř}íli{š} {ž}lu{ť}ou{č}ký", "Grüße, 25°C ÷ {Ů}"}},
        {"A00", "utf-8", &czech, {"P{ř}{í}li{š} {ž}lu{ť}ou{č}k{ý}", "Grüβe, 25ﾟC ÷ {Ů}"}},
        {"A02", "utf-8", &czech, {"P{ř}íli{š} {ž}lu{ť}ou{č}ký", "Grüße, 25°C ÷ {Ů}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rom) + " " + c.encoding);
        ASSERT_EQ(pc({"lcd", "rom", c.rom}).status, 0);
        auto lcdd = start_with({std::string("Encoding=") + c.encoding});
        LcdClient client(lcdd->port());
        std::vector<std::string> rows;
        for (const std::string& row : *c.rows) rows.push_back(encoded(row, c.encoding));
        ASSERT_EQ(hello(client, rows_widgets(rows)), "success");
        EXPECT_EQ(await_display([&](const Display& d) { return mismatch(d, c.shown); }), "");
        EXPECT_EQ(field(pc({"lcd", "state"}).output, "violations"), 0);
        EXPECT_EQ(lcdd->stop(), 0) << lcdd->log();
    }
}

TEST_F(LcddText, AMalformedUtf8SequenceIsOneReplacementAndTheNextCellIsItsOwn) {
    ASSERT_EQ(pc({"lcd", "rom", "A02"}).status, 0);
    auto lcdd = start_with({"Encoding=utf-8"});
    LcdClient client(lcdd->port());
    // Cut short before "(", "c" and "d"; a lone continuation byte; 0xFF is never UTF-8.
    ASSERT_EQ(hello(client, rows_widgets({"a\xC3(b\xE2\x82" "c\xF0\x9F\x98" "d\x80\xFF" "é", "\xED\xA0\x80!"})), "success");
    EXPECT_EQ(await_display([](const Display& d) { return mismatch(d, {"a?(b?c?d?" "?é     ", "??" "?!"}); }), "");
    EXPECT_EQ(lcdd->stop(), 0) << lcdd->log();
}

// The lit pixels of a horizontal bar from column x of row y, or of a
// vertical one upwards from row y of column x; -1 when a cell shows
// something else than a bar's part.
int hbar_pixels(const Display& d, int x, int y, int width) {
    int lit = 0;
    for (int column = x; column < width; ++column) {
        int code = d.code(column, y);
        if (code == ' ') continue;
        if (code >= 8) return -1;
        lcdd::Glyph g = d.glyph(code);
        if (std::set<uint8_t>(g.begin(), g.end()).size() != 1) return -1;  // every row alike
        for (int bit = 4; bit >= 0; --bit) lit += g[0] >> bit & 1;
    }
    return lit;
}
int vbar_pixels(const Display& d, int x, int y) {
    int lit = 0;
    for (int row = y; row >= 0; --row) {
        int code = d.code(x, row);
        if (code == ' ') continue;
        if (code >= 8) return -1;
        for (uint8_t r : d.glyph(code)) lit += r == 0x1F ? 1 : r == 0 ? 0 : -100;
    }
    return lit < 0 ? -1 : lit;
}

TEST_F(LcddText, ABarOfNPixelsLightsN) {
    ASSERT_EQ(pc({"lcd", "module", "20x4"}).status, 0);
    LcddSettings settings = as_service();
    settings.size = "20x4";
    auto lcdd = start(settings);
    LcdClient client(lcdd->port());
    ASSERT_EQ(hello(client, {}), "success");
    struct Bar {
        bool vertical;
        int x, y, pixels;  // x, y counted from 1, as the protocol does
    };
    // A frame at a time: vertical bars from rows 4 and 2, horizontal ones
    // from columns 1, 2 and 5, every part of a cell among them.
    const std::vector<std::vector<Bar>> frames = {
        {{true, 1, 4, 1}, {true, 2, 4, 2}, {true, 3, 4, 3}, {true, 4, 4, 5}, {true, 5, 4, 7}, {true, 6, 4, 9},
         {true, 7, 4, 15}, {true, 8, 4, 31}, {true, 9, 2, 1}, {true, 10, 2, 8}, {true, 11, 2, 13}, {true, 12, 4, 32}},
        {{false, 1, 1, 1}, {false, 2, 2, 2}, {false, 2, 3, 37}, {false, 2, 4, 94}},
        {{false, 1, 1, 100}, {false, 5, 2, 1}, {false, 5, 3, 4}, {false, 5, 4, 59}},
        {{false, 1, 1, 3}, {false, 1, 2, 53}, {false, 2, 3, 6}, {false, 20, 4, 5}},
    };
    for (size_t f = 0; f < frames.size(); ++f) {
        std::vector<std::string> commands;
        for (size_t i = 0; i < frames[f].size(); ++i) {
            const Bar& b = frames[f][i];
            std::string name = "f" + std::to_string(f) + "b" + std::to_string(i);
            commands.push_back("widget_add s " + name + (b.vertical ? " vbar" : " hbar"));
            commands.push_back("widget_set s " + name + " " + std::to_string(b.x) + " " + std::to_string(b.y) + " " +
                               std::to_string(b.pixels));
        }
        if (f > 0)
            for (size_t i = 0; i < frames[f - 1].size(); ++i)
                commands.push_back("widget_del s f" + std::to_string(f - 1) + "b" + std::to_string(i));
        ASSERT_EQ(client.say_all(commands), "success");
        std::string why = await_display([&](const Display& d) {
            for (const Bar& b : frames[f]) {
                int lit = b.vertical ? vbar_pixels(d, b.x - 1, b.y - 1) : hbar_pixels(d, b.x - 1, b.y - 1, 20);
                if (lit != b.pixels)
                    return std::string(b.vertical ? "vbar" : "hbar") + " at " + std::to_string(b.x) + "," +
                           std::to_string(b.y) + " of " + std::to_string(b.pixels) + " lights " + std::to_string(lit);
            }
            return std::string();
        });
        EXPECT_EQ(why, "") << "frame " << f;
    }
    EXPECT_EQ(field(pc({"lcd", "state"}).output, "violations"), 0);
    EXPECT_EQ(lcdd->stop(), 0) << lcdd->log();
}

TEST_F(LcddText, LettersShareTheCustomCharactersWithBarsAndBigNumbersAndTheRestStayTheirBase) {
    auto lcdd = start_with({"Encoding=utf-8"});
    LcdClient client(lcdd->port());
    // The bar: four full cells and one of three columns; the big 8: full,
    // both bars, the bottom bar. Four custom characters; the letters take
    // the other four in the order LCDd draws them, and ě and ř find none.
    ASSERT_EQ(hello(client, {"widget_add s h hbar", "widget_set s h 1 2 23", "widget_add s n num",
                             "widget_set s n 14 8", "widget_add s t string", "widget_set s t 1 1 {čůžšěř}"}),
              "success");
    const std::vector<std::string> expected = {"{č}{ů}{ž}{š}er"};
    EXPECT_EQ(await_display([&](const Display& d) {
                  std::string why = mismatch(d, expected);
                  if (!why.empty()) return why;
                  if (hbar_pixels(d, 0, 1, 10) != 23) return std::string("the bar is not 23 pixels");
                  for (int x : {13, 14, 15})
                      for (int y : {0, 1})
                          if (d.code(x, y) >= 8) return "the big 8 is not whole at column " + std::to_string(x + 1);
                  return std::string();
              }),
              "");
    // Frame after frame the same: the letters that found no custom
    // character stay their base letters.
    Display first = display();
    for (int look = 0; look < 8; ++look) {
        std::this_thread::sleep_for(125ms);
        Display now = display();
        EXPECT_EQ(now.ddram, first.ddram) << look;
        EXPECT_EQ(now.cgram, first.cgram) << look;
    }
    // The bar gone, the custom character of its last cell is the next letter's.
    ASSERT_EQ(client.say("widget_del s h"), "success");
    EXPECT_EQ(await_display([](const Display& d) { return mismatch(d, {"{č}{ů}{ž}{š}{ě}r"}); }), "");
    EXPECT_EQ(field(pc({"lcd", "state"}).output, "violations"), 0);
    EXPECT_EQ(lcdd->stop(), 0) << lcdd->log();
}

TEST_F(LcddText, ACustomCharacterIsNeverRewrittenWhileACellShowsIt) {
    auto lcdd = start_with({"Encoding=utf-8"});
    LcdClient client(lcdd->port());
    // Eight letters, one custom character each; then one of them gives its
    // place to another letter in the same cell.
    ASSERT_EQ(hello(client, rows_widgets({"ěščřžýáí"})), "success");
    ASSERT_EQ(await_display([](const Display& d) { return mismatch(d, {"{ě}{š}{č}{ř}{ž}{ý}{á}{í}"}); }), "");
    Display before = display();
    pc({"lcd", "trace", "--clear"});
    ASSERT_EQ(client.say("widget_set s r0 1 1 {ěščřžýáú}"), "success");
    ASSERT_EQ(await_display([](const Display& d) { return mismatch(d, {"{ě}{š}{č}{ř}{ž}{ý}{á}{ú}"}); }), "");
    // The display's memory replayed from the trace: while a custom
    // character's rows are written, no visible cell shows it.
    std::vector<int> ddram;
    for (size_t i = 0; i < before.ddram.size(); i += 2) ddram.push_back(std::stoi(before.ddram.substr(i, 2), nullptr, 16));
    std::string trace = pc({"lcd", "trace", "--json"}).output;
    std::regex event("\"kind\": \"data\", \"value\": (\\d+), \"ram\": \"(ddram|cgram)\", \"addr\": (\\d+)");
    int glyph_rows = 0;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), event); it != std::sregex_iterator(); ++it) {
        int value = std::stoi((*it)[1]), addr = std::stoi((*it)[3]);
        if ((*it)[2] == "ddram") {
            ddram[(addr & 0x40 ? 40 : 0) + (addr & 0x3F)] = value;
            continue;
        }
        ++glyph_rows;
        for (int x = 0; x < 16; ++x)
            for (int line : {0, 40})
                EXPECT_FALSE(ddram[line + x] < 16 && (ddram[line + x] & 7) == addr >> 3)
                    << "custom character " << (addr >> 3) << " rewritten while column " << x + 1 << " shows it";
    }
    EXPECT_EQ(glyph_rows, 8);
    EXPECT_EQ(lcdd->stop(), 0) << lcdd->log();
}

TEST_F(LcddText, SettingsItDoesNotKnowStopLcddWithTheValuesItKnows) {
    struct Case {
        const char* line;
        const char* said;
    } cases[] = {
        {"CharMap=a01", "pelmora: CharMap \"a01\" is none of none, a00, a02"},
        {"Encoding=utf8", "pelmora: Encoding \"utf8\" is none of latin1, iso-8859-2, cp1250, utf-8"},
        {"DelayMult=0", "pelmora: DelayMult \"0\" is no whole number from 1 to 100"},
        {"RefreshDisplay=-1", "pelmora: RefreshDisplay \"-1\" is no whole number from 0 to 3600"},
        {"CheckDisplay=maybe", "pelmora: CheckDisplay \"maybe\" is none of on, off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LcddSettings settings = as_service();
        settings.driver_lines = {c.line};
        LcddServer lcdd(settings);
        EXPECT_EQ(lcdd.ended(stretched(10s)), 1);
        EXPECT_NE(lcdd.log().find(c.said), std::string::npos) << lcdd.log();
    }
}

}  // namespace
}  // namespace pelmora::testing
