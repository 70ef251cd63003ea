#include "windows_forms.h"

#include <filesystem>
#include <map>
#include <string>

#include "messages.h"
#include "pelmora/ui.h"
#include "windows.h"

#ifndef PELMORA_MAKER_URL
#define PELMORA_MAKER_URL "https://pelmora.example/"
#endif

namespace pelmora::tool {

using pelmora::forms::Colour;
using pelmora::forms::Control;
using pelmora::forms::Form;
using pelmora::forms::Kind;

namespace {

constexpr Colour kNavy{0, 0, 128};
constexpr Colour kLightYellow{255, 255, 192};
constexpr Colour kLightRed{255, 192, 192};
constexpr Colour kRed{255, 0, 0};
constexpr Colour kGrey{128, 128, 128};
constexpr Colour kWhite{255, 255, 255};
// Room between a text and the window's right edge, as on its left.
constexpr int kEdgeMargin = 120;

Control label(std::string name, int x, int y, int w, int h, std::string caption) {
    Control c;
    c.kind = Kind::Label;
    c.name = std::move(name);
    c.x = x;
    c.y = y;
    c.width = w;
    c.height = h;
    c.caption = std::move(caption);
    return c;
}

Control button(std::string name, int x, int y, int w, int h, std::string caption) {
    Control c = label(std::move(name), x, y, w, h, std::move(caption));
    c.kind = Kind::Button;
    return c;
}

// A help box: its pieces joined by carriage returns.
std::function<void()> help_box(const char* title, std::vector<const char*> pieces) {
    return [title, pieces] {
        std::string text;
        for (size_t i = 0; i < pieces.size(); ++i) text += (i ? "\r" : "") + std::string(pieces[i]);
        show_information(ansi(title), ansi(text.c_str()));
    };
}

std::map<std::string, std::shared_ptr<Form>>& open_forms() {
    static std::map<std::string, std::shared_ptr<Form>> forms;
    return forms;
}

void show(const std::string& name, std::shared_ptr<Form> (*make)()) {
    auto& forms = open_forms();
    if (forms.count(name)) return;
    std::shared_ptr<Form> form = make();
    forms[name] = form;
    form->close = [name] { open_forms().erase(name); };
    pelmora::ui::backend().show_form(form);
    if (!pelmora::ui::backend().windows_open()) forms.erase(name);
}

}  // namespace

std::shared_ptr<Form> make_help_form() {
    auto f = std::make_shared<Form>();
    f->name = "Help";
    f->caption = "Nápověda";
    f->width = 8145;
    f->height = 4785;
    f->border = pelmora::forms::Border::FixedDialog;
    f->centred = true;
    f->escape_closes = true;  // beside its close box, as a desktop's help window
    Control switch_header = label("Label1", 120, 120, 1215, 255, "Přepínač");
    switch_header.fore = kNavy;
    Control parameter = button("Parametr", 1560, 120, 1095, 255, "Parametr");
    Control description = label("Label2", 3960, 120, 1695, 255, "Popis funkce");
    description.fore = kNavy;
    f->controls = {switch_header, parameter, description};
    Control rule_top = label("Line1", 0, 470, 8145, 0, "");
    rule_top.kind = Kind::Line;
    rule_top.x2 = 8145;
    rule_top.y2 = 470;
    f->controls.push_back(rule_top);
    Control rule_top_second = rule_top;  // a double rule
    rule_top_second.name = "Line1b";
    rule_top_second.y = rule_top_second.y2 = 500;
    f->controls.push_back(rule_top_second);

    struct Row {
        const char* switch_label;
        const char* parameter;  // nullptr: the Gacc_input button
        const char* description;
        const char* detail;     // the detail button's name, if any
    };
    const Row rows[] = {
        {"  /i  ;  /init", "NE", "Inicializace LCD Display.  Upozornění: Použít pouze pro start. ", nullptr},
        {"   /cr", "ANO", "Zápis Kreditů. Číslo je v rozmení 0 až 9999. Následující udaj o aktuálním času.", nullptr},
        {"  /m ; /mezera", "NE", "Jedinej zpusub jak vložit mezeru! Lze to provést i pomocí přikazu: /wc", nullptr},
        {"   /a ; /about", "NE", "Informace o Této aplikaci.", nullptr},
        {"  /setup", "NE", "Nastavení Této aplikace.", nullptr},
        {"   /wc", "ANO", "Write Command - Zapíše do LCD Display příkaz.", nullptr},
        {"  /? ; /help ; /pomoc", "NE", "Tato nápověda.", nullptr},
        {"   /s", "ANO", "Vypíše textový řetezec, po první mezeru ! ", nullptr},
        {"  /c ; /cls", "NE", "Smazání LCD Display.", nullptr},
        {"  /ch", "NE", "Cursor home - Kurzor na začátek řádku.", nullptr},
        {"  /sdram", "ANO", "Set display data RAM address.", "Sdram1"},
        {"   /em", "ANO", "Entry mode.", "Entry_mode1"},
        {"  /dm", "ANO", "Display mode.", "Display_mode1"},
        {"   /sgram", "ANO", "Set character generator RAM address.", "Sgram1"},
        {"   /gacc", nullptr, "Get address counter contents - Tato funkce NENÍ ješte implementována !", nullptr},
    };
    for (int i = 0; i < 15; ++i) {
        int number = i + 1;
        int top = 600 + 240 * i;
        std::optional<Colour> background;
        if (number % 2 == 0 && number <= 14) background = kLightYellow;
        if (number == 15) background = kLightRed;
        Control s = label("Switch" + std::to_string(number), 0, top, 8145, 240, rows[i].switch_label);
        s.back = background;
        f->controls.push_back(s);
        if (rows[i].parameter) {
            Control p = label("Parameter" + std::to_string(number), 1800, top, 495, 240, rows[i].parameter);
            p.back = background;
            f->controls.push_back(p);
        } else {
            f->controls.push_back(button("Gacc_input", 1800, top, 375, 240, "?"));
        }
        // A description runs to the detail button, or to a margin before the
        // window's edge, so that the longest (/cr) does not touch it; the
        // row's background runs on under it.
        int width = (rows[i].detail ? 6240 : 8145 - kEdgeMargin) - 2400;
        Control d = label("Description" + std::to_string(number), 2400, top, width, 240, rows[i].description);
        d.back = background;
        f->controls.push_back(d);
        if (rows[i].detail) {
            Control b = button(rows[i].detail, 6240, top, 1332, 252, "Podrobnosti");
            if (number == 12 || number == 14) b.back = kLightYellow;
            f->controls.push_back(b);
        }
    }
    Control rule_bottom = rule_top;
    rule_bottom.name = "Line2";
    rule_bottom.y = rule_bottom.y2 = 4320;
    f->controls.push_back(rule_bottom);
    Control rule_bottom_second = rule_bottom;
    rule_bottom_second.name = "Line2b";
    rule_bottom_second.y = rule_bottom_second.y2 = 4350;
    f->controls.push_back(rule_bottom_second);
    Control note = label("Label3", 600, 4440, 7335, 255, "POZOR:  Středník za přepínačem odděluje přepínače stejného významu !!! ");
    note.fore = kRed;
    note.font.italic = true;
    note.font.points = 9.75;
    f->controls.push_back(note);

    f->on_click["Parametr"] = help_box(
        "Parametr", {"NE     - Parametr se neuvádí.", "ANO  - Funkce potřebuje parametr.",
                     "           - Jedná se o číslo v rozmezí 0 až 255", "",
                     "Za příkazem MUSÍ bít vždy jedna mezera !", "Např.: /s ahoj -> Vypíše na LCD display text: ahoj",
                     "             /s pokus ahoj -> Vypíše na LCD display pouze text: pokus"});
    f->on_click["Gacc_input"] = help_box("Get address counter contents", {"Tato funkce vrací číslo z LCD display."});
    f->on_click["Sdram1"] = help_box("Sets the Display-Data-RAM address.",
                                     {"bity 0-6 : required DDRAM address.", "bit 7       : nepoužit."});
    f->on_click["Entry_mode1"] = help_box(
        "Entry mode.", {"bit 0      : 0 = no display shift, 1 = display shift.",
                        "bit 1      : 0 = auto-decrement, 1 = auto-increment.", "bity 2-7: nepoužity."});
    f->on_click["Display_mode1"] = help_box(
        "Display mode", {"bit 0      : 0 = cursor blink off, 1 = cursor blink on.",
                         "bit 1      : 0 = cursor off,  1 = cursor on.",
                         "bit 2      : 0 = display off, 1 = display on (display data remains in DD-RAM).",
                         "bity 3-7: nepoužity."});
    f->on_click["Sgram1"] = help_box("Sets the Character-Generator-RAM address.",
                                     {"bity 0-5: required CGRAM address", "bity 6-7: Nepoužity"});
    return f;
}

std::shared_ptr<Form> make_about_form() {
    auto f = std::make_shared<Form>();
    f->name = "About";
    f->caption = "O aplikaci";
    f->width = 5295;
    f->height = 3480;
    f->controls.push_back(label("about1", 240, 240, 4815, 255, "Název aplikace: Pelmora"));
    f->controls.push_back(label("lblVersion", 240, 600, 4815, 255, "Verze: SW 2.00. (Win 2000, Win XP) pro HW verze 1.45."));
    Control picture;
    picture.kind = Kind::PictureBox;
    picture.name = "picIcon";
    picture.x = 480;
    picture.y = 1200;
    f->controls.push_back(picture);
    Control dark;  // the etched rule: grey over white
    dark.kind = Kind::Line;
    dark.name = "Line1";
    dark.x = 105;
    dark.y = dark.y2 = 2280;
    dark.x2 = 5160;
    dark.fore = kGrey;
    f->controls.push_back(dark);
    Control light = dark;
    light.name = "Line2";
    light.y = light.y2 = 2295;
    light.fore = kWhite;
    f->controls.push_back(light);
    Control ok = button("cmdOK", 3840, 2400, 1260, 375, "OK");
    ok.default_button = ok.cancel_button = true;
    f->controls.push_back(ok);
    Control info = button("cmdSysInfo", 3840, 2880, 1260, 375, "&System Info...");
    info.enabled = false;
    f->controls.push_back(info);
    f->on_click["cmdOK"] = pelmora::forms::closes(f);
    f->on_click["picIcon"] = [] { ShellExecuteA(nullptr, "Open", PELMORA_MAKER_URL, "", "", SW_SHOWNORMAL); };
    return f;
}

std::shared_ptr<Form> make_setup_form() {
    auto f = std::make_shared<Form>();
    f->name = "Setup";
    f->caption = "Nastavení Pelmora.";
    f->width = 7935;
    f->height = 3630;
    f->border = pelmora::forms::Border::FixedSingle;
    f->in_taskbar = true;
    auto frame = [](std::string name, int x, int y, int w, int h, std::string caption) {
        Control c = label(std::move(name), x, y, w, h, std::move(caption));
        c.kind = Kind::Frame;
        return c;
    };
    auto option = [](std::string name, std::string container, int x, int y, std::string caption) {
        Control c = label(std::move(name), x, y, 1000, 255, std::move(caption));
        c.kind = Kind::OptionButton;
        c.container = std::move(container);
        c.enabled = false;
        return c;
    };
    f->controls.push_back(frame("Frame1", 120, 120, 2415, 735, "Počet řádků na LCD display."));
    f->controls.push_back(option("LCD1", "Frame1", 120, 360, "1"));
    f->controls.push_back(option("LCD2", "Frame1", 840, 360, "2"));
    f->controls.push_back(option("LCD4", "Frame1", 1560, 360, "4"));
    for (const char* narrow : {"LCD1", "LCD2", "LCD4"}) f->find(narrow)->width = 615;
    f->controls.push_back(frame("Frame3", 120, 960, 2415, 615, "Komunikace"));
    f->controls.push_back(option("bit4", "Frame3", 120, 300, "4-bit."));
    f->controls.push_back(option("bit8", "Frame3", 1200, 300, "8-bit."));
    f->controls.push_back(frame("Frame2", 120, 1680, 2415, 975, "Prosvetlení LCD display."));
    f->controls.push_back(option("zap", "Frame2", 120, 300, "Zapnuto"));
    f->controls.push_back(option("vyp", "Frame2", 120, 600, "Vypnuto"));
    f->controls.push_back(frame("Frame4", 120, 2760, 2415, 735, "Bázová adresa LPT portu."));
    Control text = label("Text1", 120, 300, 2055, 285, "LPT1");
    text.kind = Kind::TextBox;
    text.container = "Frame4";
    text.enabled = false;
    f->controls.push_back(text);

    // What the process's current directory holds when the window opens.
    std::error_code ec;
    std::filesystem::path here = std::filesystem::current_path(ec);
    std::string files;
    // Hidden files (a name with a dot first) stay hidden, as a file box hides them.
    for (const auto& entry : std::filesystem::directory_iterator(here, ec)) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && name[0] != '.') files += (files.empty() ? "" : "\n") + name;
    }
    Control list = label("File1", 2640, 120, 2415, 2790, files);
    list.kind = Kind::FileList;
    list.enabled = false;
    f->controls.push_back(list);
    Control drive = label("Disk", 5160, 120, 2655, 315, here.root_path().string());
    drive.kind = Kind::DriveList;
    drive.enabled = false;
    f->controls.push_back(drive);
    Control folder = label("Cesta", 5160, 600, 2655, 2190, here.string());
    folder.kind = Kind::DirectoryList;
    folder.enabled = false;
    f->controls.push_back(folder);
    f->controls.push_back(button("konec", 5280, 3000, 1215, 375, "Konec"));
    Control save = button("ulozit", 6600, 3000, 1215, 375, "Ulozit");
    save.enabled = false;
    f->controls.push_back(save);

    // The load step, in its order.
    for (const char* name : {"bit4", "LCD2", "vyp"}) {
        Control* c = f->find(name);
        c->enabled = true;
        c->selected = true;
    }
    f->on_click["konec"] = pelmora::forms::closes(f);
    return f;
}

void Show_Help() { show("Help", make_help_form); }
void Show_About() { show("About", make_about_form); }
void Show_Setup() { show("Setup", make_setup_form); }

}  // namespace pelmora::tool
