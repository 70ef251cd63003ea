// The windows as the Qt renderer draws them, offscreen: saved as pictures
// under the build tree and looked at control by control.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QWidget>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "child.h"
#include "demo_window.h"
#include "pc_program.h"
#include "pelmora/ui.h"
#include "messages.h"
#include "port_client/opening_text.h"
#include "windows_forms.h"

namespace {

using Build = QWidget* (*)(const pelmora::forms::Form*);
using Render = bool (*)(const pelmora::forms::Form*, const char*);

class QtWindows : public pelmora::testing::EndToEndPc {
protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        plugin_ = dlopen(pelmora::testing::bin_program("libpelmora_ui_qt.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin_, nullptr) << dlerror();
        build_ = reinterpret_cast<Build>(dlsym(plugin_, "pelmora_ui_qt_build"));
        render_ = reinterpret_cast<Render>(dlsym(plugin_, "pelmora_ui_qt_render_png"));
        std::filesystem::create_directories(folder());
    }
    static std::string folder() {
        return (std::filesystem::path(pelmora::testing::test_program("")).parent_path() / "windows").string();
    }
    void picture(const pelmora::forms::Form& form) {
        std::string path = folder() + "/" + form.name + ".png";
        ASSERT_TRUE(render_(&form, path.c_str()));
        EXPECT_GT(std::filesystem::file_size(path), 500u);
    }
    template <typename W>
    W* find(QWidget* window, const char* name) {
        W* w = window->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    static inline void* plugin_ = nullptr;
    static inline Build build_ = nullptr;
    static inline Render render_ = nullptr;
};

TEST_F(QtWindows, Help) {
    auto form = pelmora::tool::make_help_form();
    picture(*form);
    QWidget* w = build_(form.get());
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Nápověda"));
    // As laid out, or larger alike in both directions where the font here is wider.
    EXPECT_GE(w->width(), 8145 * w->logicalDpiX() / 1440);
    EXPECT_NEAR(double(w->width()) / w->height(), 8145.0 / 4785, 0.01);
    EXPECT_EQ(find<QLabel>(w, "Switch15")->text(), QString("   /gacc"));
    EXPECT_EQ(find<QPushButton>(w, "Sdram1")->text(), QString("Podrobnosti"));
    EXPECT_NE(find<QLabel>(w, "Switch2")->styleSheet().indexOf("rgb(255,255,192)"), -1);
    EXPECT_TRUE(find<QLabel>(w, "Label3")->font().italic());
    delete w;
}

TEST_F(QtWindows, About) {
    auto form = pelmora::tool::make_about_form();
    picture(*form);
    QWidget* w = build_(form.get());
    auto* ok = find<QPushButton>(w, "cmdOK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_FALSE(find<QPushButton>(w, "cmdSysInfo")->isEnabled());
    EXPECT_EQ(find<QLabel>(w, "lblVersion")->text(), QString("Verze: SW 2.00. (Win 2000, Win XP) pro HW verze 1.45."));
    QLabel* picture_box = find<QLabel>(w, "picIcon");
    EXPECT_EQ(picture_box->size(), picture_box->pixmap().size());  // the box takes the picture's size
    delete w;
}

TEST_F(QtWindows, Setup) {
    auto form = pelmora::tool::make_setup_form();
    picture(*form);
    QWidget* w = build_(form.get());
    for (const char* name : {"LCD2", "bit4", "vyp"}) {
        EXPECT_TRUE(find<QRadioButton>(w, name)->isChecked()) << name;
        EXPECT_TRUE(find<QRadioButton>(w, name)->isEnabled()) << name;
    }
    EXPECT_FALSE(find<QRadioButton>(w, "LCD4")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(w, "ulozit")->isEnabled());
    EXPECT_TRUE(find<QPushButton>(w, "konec")->isEnabled());
    delete w;
}

TEST_F(QtWindows, Demo) {
    auto demo = std::make_shared<pelmora::demo::Demo>();
    auto form = pelmora::demo::make_demo_form(demo);
    picture(*form);
    QWidget* w = build_(form.get());
    EXPECT_EQ(w->windowTitle(), QString("Demo"));
    EXPECT_EQ(find<QPushButton>(w, "Command1")->text(), QString("Konec"));
    // Which minute comes, what it sends, when, and what the last run said,
    // in as many lines as it takes.
    EXPECT_EQ(find<QLabel>(w, "Minuta")->text(), QString("Minuta 1: /cr 9999"));
    EXPECT_EQ(find<QLabel>(w, "Zbyva")->text(), QString::fromUtf8("Další běh za 1:00 (next run in 1:00)"));
    EXPECT_EQ(find<QLabel>(w, "Zpravy")->text(), QString("Last run: none yet"));
    // The longest lines the tool says fit, whole, in the lines the label has.
    QLabel* said = find<QLabel>(w, "Zpravy");
    EXPECT_TRUE(said->wordWrap());
    using namespace pelmora::tool;
    namespace port_client = pelmora::port_client;
    for (const std::string& line :
         {msg::unacknowledged_in_english("BCF_rw", 1000),
          port_client::access_not_taken(1, ERROR_ACCESS_DENIED, "Access is denied.", true, "/usr/lib/pelmora"),
          port_client::access_not_taken(1072, 0, "", false, "/usr/lib/pelmora"),
          port_client::access_not_taken(101, ERROR_MOD_NOT_FOUND, "", false, "/home/somebody/pelmora/build/bin"),
          port_client::device_not_opened("", "the driver /home/somebody/pelmora/build/bin/Giveio.sys is not loaded: it "
                                         "belongs to user 1000, neither to you nor to root; run an installed copy "
                                         "(the pelmora package), or one of root's own: sudo cp -rT "
                                         "'/home/somebody/pelmora/build/bin' /opt/pelmora, and run the programs "
                                         "from there"),
          english::port_unavailable(0),
          english::out_of_range(ansi("&h1234567")), english::unknown_switch(ansi("/Dlouhý_přepínač"))}) {
        said->setText(QString::fromStdString("Last run, pelmora /cr 9999: " + line));
        EXPECT_LE(said->heightForWidth(said->contentsRect().width()), said->contentsRect().height()) << line;
    }
    // Room for its title and the window manager's buttons beside it.
    EXPECT_GE(w->width(), 250);
    delete w;
}

// The demo's window shown by the renderer as the demo shows it, and its
// loop served here. Its timers are left out: what it shows of a run comes
// only from the loop's wait for the run's pipe.
class ShownDemo {
public:
    ShownDemo(void* plugin, const std::string& folder) : demo_(std::make_shared<pelmora::demo::Demo>()) {
        demo_->folder = folder;
        for (char& c : demo_->folder)
            if (c == '/') c = '\\';
        form_ = pelmora::demo::make_demo_form(demo_);
        form_->timers.clear();
        auto backend = reinterpret_cast<pelmora::ui::Backend* (*)()>(dlsym(plugin, "pelmora_ui_qt_backend"));
        backend()->show_form(form_);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "Demo" && w->isVisible()) said_ = w->findChild<QLabel*>("Zpravy");
    }
    ~ShownDemo() {
        if (form_->close) form_->close();
        serve_until([this] { return !form_->close; });
    }
    void load() { pelmora::demo::load(demo_, *form_); }
    std::string said() const { return said_ ? said_->text().toStdString() : "(no label)"; }
    pelmora::demo::Demo& demo() { return *demo_; }
    // Serves the window's loop until done, for a bounded time.
    static bool serve_until(const std::function<bool()>& done) {
        auto until = std::chrono::steady_clock::now() + pelmora::testing::stretched(std::chrono::seconds(20));
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool run_said_all() {
        return serve_until([this] { return demo_->output && demo_->output->ended(); });
    }

private:
    std::shared_ptr<pelmora::demo::Demo> demo_;
    std::shared_ptr<pelmora::forms::Form> form_;
    QLabel* said_ = nullptr;
};

// A run that fails says its English line; the window shows it, whole, and
// every byte the run said is passed on to the demo's standard error.
TEST_F(QtWindows, TheDemosWindowShowsTheEnglishLineItsLastRunSaid) {
    ASSERT_EQ(pc({"user", "limited"}).status, 0);
    ShownDemo shown(plugin_, std::filesystem::path(pelmora::testing::bin_program("pelmora")).parent_path().string());
    ::testing::internal::CaptureStderr();
    shown.load();
    EXPECT_EQ(shown.said(), "Last run, pelmora /i: running");
    EXPECT_TRUE(shown.run_said_all());
    std::string passed_on = ::testing::internal::GetCapturedStderr();
    const std::string line = "port access was not taken: the port address resolver Tovelan.dll cannot be registered: "
                             "the PC's user is limited, and may not; pelmora-pc user admin (UnLock_, error 103)";
    EXPECT_EQ(shown.said(), "Last run, pelmora /i: " + line);
    EXPECT_EQ(passed_on, "pelmora: " + line +
                             "\nPelmora: warning: Přístup k portu nebyl převzat.\n  Knihovnu Tovelan.dll nelze "
                             "zaregistrovat. (UnLock_, chyba 103)\n");
    EXPECT_TRUE(shown.serve_until([&] {
        DWORD code = 0;
        return GetExitCodeProcess(shown.demo().last_run.hProcess, &code) && code == 3;
    }));
    ASSERT_EQ(pc({"user", "admin"}).status, 0);
}

// A run that says far more than a pipe holds is read as it comes: it never
// waits on a full pipe, and it ends, its last English line shown.
TEST_F(QtWindows, TheDemoReadsARunThatSaysALotAsItComes) {
    std::filesystem::path folder = pelmora::testing::make_scratch_folder("talkative-tool");
    std::ofstream(folder / "pelmora") << "#!/bin/sh\n"
                                         "head -c 1048576 /dev/zero | tr '\\0' x >&2\n"
                                         "echo >&2\n"
                                         "echo 'pelmora: the last words' >&2\n";
    std::filesystem::permissions(folder / "pelmora", std::filesystem::perms::owner_all);
    {
        ShownDemo shown(plugin_, folder.string());
        ::testing::internal::CaptureStderr();
        shown.load();
        EXPECT_TRUE(shown.run_said_all());
        EXPECT_EQ(::testing::internal::GetCapturedStderr().size(), 1048576u + 1 + 24);
        EXPECT_EQ(shown.said(), "Last run, pelmora /i: the last words");
        EXPECT_TRUE(shown.serve_until([&] {
            DWORD code = STILL_ACTIVE;
            return GetExitCodeProcess(shown.demo().last_run.hProcess, &code) && code == 0;
        }));
    }
    std::filesystem::remove_all(folder);
}

// Every window carries the project's icon, drawn from pelmora.svg: its
// green glass in the middle, at every size a desktop asks for.
TEST_F(QtWindows, EveryWindowCarriesTheProjectsIcon) {
    for (const auto& form : {pelmora::tool::make_help_form(), pelmora::tool::make_setup_form()}) {
        QWidget* w = build_(form.get());
        QIcon icon = w->windowIcon();
        for (int size : {16, 32, 48, 64}) {
            EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << form->name << " " << size;
        }
        QImage big = icon.pixmap(QSize(64, 64)).toImage();
        EXPECT_EQ(QColor(big.pixel(32, 21)).name().toStdString(), "#9ec73a") << form->name;  // the glass, lit
        EXPECT_EQ(qAlpha(big.pixel(0, 0)), 0) << form->name;  // and round it, nothing
        delete w;
    }
}

// A box is at least as wide as its title, and leaves room beside it for the
// window manager's buttons: "Podrobnosti"'s titles are longer than its texts.
TEST_F(QtWindows, ABoxIsWiderThanItsTitle) {
    using BuildBox = QWidget* (*)(const char*, const char*);
    auto build_box = reinterpret_cast<BuildBox>(dlsym(plugin_, "pelmora_ui_qt_build_box"));
    ASSERT_NE(build_box, nullptr);
    for (const char* title : {"Sets the Character-Generator-RAM address.", "Sets the Display-Data-RAM address."}) {
        QWidget* box = build_box(title, "bity 0-5: required CGRAM address\rbity 6-7: Nepoužity");
        box->ensurePolished();
        box->adjustSize();
        QFont bold = box->font();
        bold.setBold(true);
        EXPECT_GE(box->sizeHint().width(), QFontMetrics(bold).horizontalAdvance(QString(title)) + 100) << title;
        delete box;
    }
}

// The place where a widget draws its text, as its style lays it out.
QRect text_place(QWidget* w) {
    QStyle* style = w->style();
    if (auto* label = qobject_cast<QLabel*>(w)) return label->contentsRect();
    QStyleOptionButton button;
    button.initFrom(w);
    if (auto* push = qobject_cast<QPushButton*>(w)) {
        button.text = push->text();
        if (push->autoDefault()) button.features |= QStyleOptionButton::AutoDefaultButton;
        return style->subElementRect(QStyle::SE_PushButtonContents, &button, w);
    }
    if (auto* option = qobject_cast<QRadioButton*>(w)) {
        button.text = option->text();
        return style->subElementRect(QStyle::SE_RadioButtonContents, &button, w);
    }
    if (auto* frame = qobject_cast<QGroupBox*>(w)) {
        QStyleOptionGroupBox box;
        box.initFrom(w);
        box.text = frame->title();
        box.subControls = QStyle::SC_GroupBoxLabel;
        QRect label = style->subControlRect(QStyle::CC_GroupBox, &box, QStyle::SC_GroupBoxLabel, w);
        return QRect(label.left(), label.top(), w->width() - label.left(), label.height());
    }
    return {};
}

QString text_of(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    if (auto* frame = qobject_cast<QGroupBox*>(w)) return frame->title();
    return {};
}

// Every text shows whole: no text is wider or taller than the place it is
// drawn in, and no place runs out of its window.
TEST_F(QtWindows, EveryTextFitsItsPlaceInTheFontAtHand) {
    auto demo = std::make_shared<pelmora::demo::Demo>();
    for (const auto& form : {pelmora::tool::make_help_form(), pelmora::tool::make_about_form(),
                             pelmora::tool::make_setup_form(), pelmora::demo::make_demo_form(demo)}) {
        QWidget* window = build_(form.get());
        int texts = 0;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            QString text = text_of(w);
            if (text.isEmpty()) continue;
            ++texts;
            QSize size = QFontMetrics(w->font()).size(Qt::TextShowMnemonic, text);
            QRect place = text_place(w);
            std::string where = form->name + "." + w->objectName().toStdString() + " \"" + text.toStdString() + "\"";
            EXPECT_LE(size.width(), place.width()) << where;
            if (!qobject_cast<QGroupBox*>(w)) {
                EXPECT_LE(size.height(), place.height()) << where;
            }
            QRect in_window(w->mapTo(window, QPoint(0, 0)), w->size());
            EXPECT_TRUE(window->rect().contains(in_window)) << where;
            // Nor does a text run to the window's right edge: a margin stays,
            // as on the left (120 twips, grown with the window).
            int margin = 120 * window->width() / form->width;
            int text_right = in_window.left() + place.left() + size.width();
            EXPECT_LE(text_right, window->width() - margin + 1) << where;
        }
        EXPECT_GT(texts, 0) << form->name;
        delete window;
    }
}

}  // namespace
