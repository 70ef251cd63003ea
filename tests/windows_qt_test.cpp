// The windows as the Qt renderer draws them, offscreen: saved as pictures
// under the build tree and looked at control by control.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QWidget>

#include <filesystem>

#include "child.h"
#include "demo_window.h"
#include "pc_program.h"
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
    // Which minute comes, what it sends, when, and where its English lines go.
    EXPECT_EQ(find<QLabel>(w, "Minuta")->text(), QString("Minuta 1: /cr 9999"));
    EXPECT_EQ(find<QLabel>(w, "Zbyva")->text(), QString::fromUtf8("Další běh za 1:00 (next run in 1:00)"));
    EXPECT_NE(find<QLabel>(w, "Zpravy")->text().indexOf("messages.log"), -1);
    // Room for its title and the window manager's buttons beside it.
    EXPECT_GE(w->width(), 250);
    delete w;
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
