// The windows as data: their controls as the tables give them, and what
// their buttons do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fresh_pc.h"
#include "windows_forms.h"

using namespace pelmora::tool;
using pelmora::forms::Colour;
using pelmora::forms::Kind;

class Windows : public pelmora::testing::FreshPc {};

TEST_F(Windows, HelpIsATableOfFifteenRows) {
    auto help = make_help_form();
    EXPECT_EQ(help->caption, "Nápověda");
    EXPECT_EQ(help->width, 8145);
    EXPECT_EQ(help->height, 4785);
    const Colour yellow{255, 255, 192}, red{255, 192, 192};
    for (int row = 1; row <= 15; ++row) {
        auto* label = help->find("Switch" + std::to_string(row));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->y, 600 + 240 * (row - 1));
        EXPECT_EQ(label->width, 8145);  // across the whole window
        std::optional<Colour> expected;
        if (row % 2 == 0 && row < 15) expected = yellow;
        if (row == 15) expected = red;
        EXPECT_EQ(label->back, expected) << row;
    }
    EXPECT_EQ(help->find("Switch7")->caption, "  /? ; /help ; /pomoc");
    EXPECT_EQ(help->find("Gacc_input")->caption, "?");
    EXPECT_EQ(help->find("Sgram1")->back, yellow);
    EXPECT_FALSE(help->find("Sdram1")->back.has_value());
    auto* note = help->find("Label3");
    EXPECT_EQ(note->fore, (Colour{255, 0, 0}));
    EXPECT_TRUE(note->font.italic);
    EXPECT_EQ(note->font.points, 9.75);
}

TEST_F(Windows, HelpButtonsShowTheirOwnBoxes) {
    auto help = make_help_form();
    struct Case {
        const char* button;
        std::string printed;
    } cases[] = {
        {"Parametr",
         "Parametr: information: NE     - Parametr se neuvádí.\n  ANO  - Funkce potřebuje parametr.\n"
         "             - Jedná se o číslo v rozmezí 0 až 255\n\n  Za příkazem MUSÍ bít vždy jedna mezera !\n"
         "  Např.: /s ahoj -> Vypíše na LCD display text: ahoj\n"
         "               /s pokus ahoj -> Vypíše na LCD display pouze text: pokus\n"},
        {"Gacc_input", "Get address counter contents: information: Tato funkce vrací číslo z LCD display.\n"},
        {"Sdram1", "Sets the Display-Data-RAM address.: information: bity 0-6 : required DDRAM address.\n"
                   "  bit 7       : nepoužit.\n"},
        {"Sgram1", "Sets the Character-Generator-RAM address.: information: bity 0-5: required CGRAM address\n"
                   "  bity 6-7: Nepoužity\n"},
        {"Entry_mode1", "Entry mode.: information: bit 0      : 0 = no display shift, 1 = display shift.\n"
                        "  bit 1      : 0 = auto-decrement, 1 = auto-increment.\n  bity 2-7: nepoužity.\n"},
        {"Display_mode1", "Display mode: information: bit 0      : 0 = cursor blink off, 1 = cursor blink on.\n"
                          "  bit 1      : 0 = cursor off,  1 = cursor on.\n"
                          "  bit 2      : 0 = display off, 1 = display on (display data remains in DD-RAM).\n"
                          "  bity 3-7: nepoužity.\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        help->on_click.at(c.button)();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed) << c.button;
    }
    EXPECT_EQ(help->on_click.size(), 6u);  // no other control acts
}

TEST_F(Windows, AboutAndSetup) {
    auto about = make_about_form();
    auto* ok = about->find("cmdOK");
    EXPECT_TRUE(ok->default_button && ok->cancel_button);
    EXPECT_FALSE(about->find("cmdSysInfo")->enabled);
    EXPECT_EQ(about->find("cmdSysInfo")->caption, "&System Info...");
    bool closed = false;
    about->close = [&] { closed = true; };
    about->on_click.at("cmdOK")();
    EXPECT_TRUE(closed);

    auto setup = make_setup_form();
    for (const char* name : {"LCD2", "bit4", "vyp"}) {
        EXPECT_TRUE(setup->find(name)->selected) << name;
        EXPECT_TRUE(setup->find(name)->enabled) << name;
    }
    for (const char* name : {"LCD1", "LCD4", "bit8", "zap", "Text1", "File1", "Disk", "Cesta", "ulozit"})
        EXPECT_FALSE(setup->find(name)->enabled) << name;
    EXPECT_EQ(setup->find("LCD4")->container, "Frame1");
    EXPECT_EQ(setup->on_click.size(), 1u);  // Konec alone acts
    EXPECT_TRUE(setup->find("konec")->enabled);
}

// The Setup window's file list shows the current folder's files as a file
// box does: folders not at all, hidden files (a dot first) hidden.
TEST_F(Windows, SetupListsTheFilesOfTheCurrentFolderButNotTheHiddenOnes) {
    namespace fs = std::filesystem;
    fs::path here = fs::path(pc_dir()).parent_path() / "here";
    fs::create_directories(here / "a folder");
    for (const char* name : {"b.txt", ".bashrc", ".hidden", "a.reg"}) std::ofstream(here / name) << "x";
    fs::path before = fs::current_path();
    fs::current_path(here);
    auto setup = make_setup_form();
    fs::current_path(before);
    std::string listed = setup->find("File1")->caption;
    std::vector<std::string> names;
    for (size_t at = 0; at <= listed.size();) {
        size_t end = std::min(listed.find('\n', at), listed.size());
        names.push_back(listed.substr(at, end - at));
        at = end + 1;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.reg", "b.txt"}));
    EXPECT_EQ(setup->find("Cesta")->caption, here.string());
}
