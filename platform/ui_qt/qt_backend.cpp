// The Qt 6 renderer of message boxes and forms, a plugin that a program
// loads only when it shows windows on a display.
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtGui/QCloseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QShortcut>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "pelmora/pc.h"
#include "pelmora/pipes.h"
#include "text_fit.h"
#include "pelmora/ui.h"
#include "qt_application.h"
#include "user32.h"

namespace {

using pelmora::forms::Control;
using pelmora::forms::Form;
using pelmora::forms::Kind;
using pelmora::ui_qt::application;

QString text_of(const std::string& utf8) {
    QString s = QString::fromUtf8(utf8.c_str());
    s.replace("\r\n", "\n");
    s.replace('\r', '\n');
    return s;
}

QString css(const pelmora::forms::Colour& c) { return QString("rgb(%1,%2,%3)").arg(c.r).arg(c.g).arg(c.b); }

// A picture of a lit display for the About window's picture box.
QPixmap about_picture() {
    QPixmap p(64, 40);
    p.fill(QColor(0x9C, 0xC8, 0x2E));
    QPainter painter(&p);
    painter.setPen(QColor(0x22, 0x36, 0x0C));
    painter.drawRect(0, 0, 63, 39);
    painter.drawText(QRect(0, 0, 64, 40), Qt::AlignCenter, "LCD");
    return p;
}

class ClickableLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> clicked;

protected:
    void mousePressEvent(QMouseEvent*) override {
        if (clicked && isEnabled()) clicked();
    }
};

class FormWindow : public QWidget {
public:
    FormWindow(std::shared_ptr<Form> form, std::set<FormWindow*>* open) : form_(std::move(form)), open_(open) {
        setObjectName(QString::fromStdString(form_->name));
        setWindowTitle(text_of(form_->caption));
        Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
        if (!form_->in_taskbar) flags |= Qt::Dialog;
        setWindowFlags(flags);
        for (const Control& c : form_->controls) add_control(c);
        fit_to_texts();
        start_timers();
        answer_the_form();
        add_closing_keys();
        if (form_->left >= 0) {
            double screen = logicalDpiX() / 1440.0;
            move(static_cast<int>(form_->left * screen + 0.5), static_cast<int>(form_->top * screen + 0.5));
        }
        if (open_) open_->insert(this);
    }

    void place() {
        if (form_->centred || form_->left < 0) {
            QRect screen = QApplication::primaryScreen()->availableGeometry();
            move(screen.center() - rect().center());
        }
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (open_) open_->erase(this);
        form_->close = nullptr;
        form_->set_caption = nullptr;
        form_->watch = nullptr;
        for (QTimer* t : findChildren<QTimer*>()) t->stop();
        for (QSocketNotifier* n : findChildren<QSocketNotifier*>()) n->setEnabled(false);
        event->accept();
        deleteLater();
    }

private:
    // What the form may ask of its window while it is shown.
    void answer_the_form() {
        form_->close = [this] { QTimer::singleShot(0, this, [this] { close(); }); };
        form_->set_caption = [this](const std::string& name, const std::string& caption) {
            for (const auto& [w, c] : controls_)
                if (c->name == name)
                    if (auto* label = qobject_cast<QLabel*>(w)) label->setText(text_of(caption));
        };
        // The pipe waited for in the loop's own wait, beside the window's events.
        form_->watch = [this](HANDLE pipe, std::function<bool()> on_ready) {
            int fd = pelmora::kernel::pipe_descriptor(pipe);
            if (fd < 0) return false;
            auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            QObject::connect(notifier, &QSocketNotifier::activated, this, [notifier, on_ready] {
                if (on_ready()) return;
                // Done: no longer waited for, before the loop waits again.
                notifier->setEnabled(false);
                notifier->deleteLater();
            });
            return true;
        };
    }

    // Ctrl+W closes a window as a desktop expects; Esc a dialog's that asks for it.
    void add_closing_keys() {
        std::vector<QKeySequence> closing = {QKeySequence(Qt::CTRL | Qt::Key_W)};
        if (form_->escape_closes) closing.push_back(QKeySequence(Qt::Key_Escape));
        for (const QKeySequence& key : closing) {
            auto* shortcut = new QShortcut(key, this);
            QObject::connect(shortcut, &QShortcut::activated, this, [this] { close(); });
        }
    }

    // The control's widget, in its frame when it names one, made as its kind
    // wants, then given the control's name, state, colours and font.
    void add_control(const Control& c) {
        QWidget* parent = this;
        if (auto frame = frames_.find(c.container); !c.container.empty() && frame != frames_.end()) parent = frame->second;
        std::function<void()> click;
        if (auto it = form_->on_click.find(c.name); it != form_->on_click.end()) click = it->second;
        QWidget* w = make_widget(c, parent, click);
        w->setObjectName(QString::fromStdString(c.name));
        w->setEnabled(c.enabled);
        QString style;
        if (c.kind == Kind::Label) style += "color: " + css(c.fore) + ";";
        if (c.back) {
            style += "background-color: " + css(*c.back) + ";";
            w->setAutoFillBackground(true);
        }
        if (!style.isEmpty()) w->setStyleSheet(style);
        QFont font(QString::fromStdString(c.font.name));
        font.setPointSizeF(c.font.points);
        font.setItalic(c.font.italic);
        font.setBold(c.font.bold);
        w->setFont(font);
        controls_.push_back({w, &c});
    }

    QWidget* make_widget(const Control& c, QWidget* parent, const std::function<void()>& click) {
        switch (c.kind) {
            case Kind::Label: return make_label(c, parent, click);
            case Kind::Button: return make_button(c, parent, click);
            case Kind::OptionButton: return make_option_button(c, parent);
            case Kind::Frame: return make_frame(c, parent);
            case Kind::TextBox: return new QLineEdit(text_of(c.caption), parent);
            case Kind::PictureBox: return make_picture_box(c, parent, click);
            case Kind::Line: return make_line(c, parent);
            case Kind::FileList:
            case Kind::DirectoryList: return make_list(c, parent);
            case Kind::DriveList: return make_drive_list(c, parent);
        }
        return new QWidget(parent);
    }

    static QWidget* make_label(const Control& c, QWidget* parent, const std::function<void()>& click) {
        auto* l = new ClickableLabel(text_of(c.caption), parent);
        l->clicked = click;
        if (c.word_wrap) {
            l->setWordWrap(true);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        }
        return l;
    }

    QWidget* make_button(const Control& c, QWidget* parent, const std::function<void()>& click) {
        auto* b = new QPushButton(text_of(c.caption), parent);
        b->setDefault(c.default_button);
        b->setAutoDefault(c.default_button);
        if (click) QObject::connect(b, &QPushButton::clicked, b, [click] { click(); });
        if (c.cancel_button) {
            auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
            QObject::connect(esc, &QShortcut::activated, b, [b] { b->click(); });
        }
        return b;
    }

    // Option buttons in one container choose among themselves.
    QWidget* make_option_button(const Control& c, QWidget* parent) {
        auto* r = new QRadioButton(text_of(c.caption), parent);
        QButtonGroup*& group = groups_[c.container];
        if (!group) group = new QButtonGroup(parent);
        group->addButton(r);
        r->setChecked(c.selected);
        return r;
    }

    QWidget* make_frame(const Control& c, QWidget* parent) {
        auto* g = new QGroupBox(text_of(c.caption), parent);
        frames_[c.name] = g;
        return g;
    }

    static QWidget* make_picture_box(const Control& c, QWidget* parent, const std::function<void()>& click) {
        auto* l = new ClickableLabel(parent);
        QPixmap picture = c.image.empty() ? about_picture() : QPixmap(QString::fromStdString(c.image));
        l->setPixmap(picture);
        l->setCursor(Qt::PointingHandCursor);
        l->clicked = click;
        l->resize(picture.size());  // sized to its image
        return l;
    }

    static QWidget* make_line(const Control& c, QWidget* parent) {
        auto* f = new QFrame(parent);
        f->setFrameShape(QFrame::HLine);
        f->setStyleSheet("color: " + css(c.fore) + "; background-color: " + css(c.fore) + ";");
        f->setFrameShadow(QFrame::Plain);
        return f;
    }

    static QWidget* make_list(const Control& c, QWidget* parent) {
        auto* list = new QListWidget(parent);
        for (const QString& item : text_of(c.caption).split('\n', Qt::SkipEmptyParts)) list->addItem(item);
        return list;
    }

    static QWidget* make_drive_list(const Control& c, QWidget* parent) {
        auto* combo = new QComboBox(parent);
        combo->addItem(text_of(c.caption));
        return combo;
    }

    // Twips to pixels at the screen's resolution, and more where a text in
    // the font at hand needs it: the whole form grows alike.
    void fit_to_texts() {
        double scale = logicalDpiX() / 1440.0;
        lay_out(scale);
        std::vector<QWidget*> widgets;
        for (const auto& placed : controls_) widgets.push_back(placed.first);
        double growth = growth_for_texts(widgets);
        if (growth > 1) lay_out(scale * growth * 1.001);
    }

    void start_timers() {
        unsigned rate = pelmora::pc::timer_rate();
        for (const auto& t : form_->timers) {
            auto* timer = new QTimer(this);
            timer->setInterval(static_cast<int>(std::max<DWORD>(10, t.interval_ms / rate)));
            auto tick = t.on_tick;
            QObject::connect(timer, &QTimer::timeout, this, [tick] { tick(); });
            timer->start();
        }
    }

    void lay_out(double scale) {
        auto px = [scale](int twips) { return static_cast<int>(twips * scale + 0.5); };
        setFixedSize(px(form_->width), px(form_->height));
        for (const auto& [w, c] : controls_) {
            if (c->kind == Kind::PictureBox) w->move(px(c->x), px(c->y));
            else if (c->kind == Kind::Line) w->setGeometry(px(c->x), px(c->y), std::max(1, px(c->x2 - c->x)), 2);
            else w->setGeometry(px(c->x), px(c->y), px(c->width), px(c->height));
        }
    }

    std::shared_ptr<Form> form_;
    std::set<FormWindow*>* open_;
    std::vector<std::pair<QWidget*, const Control*>> controls_;
    // While the controls are made: the frames by name, the option groups by container.
    std::map<std::string, QWidget*> frames_;
    std::map<std::string, QButtonGroup*> groups_;
};

QMessageBox::Icon icon_of(pelmora::ui::Icon icon) {
    switch (icon) {
        case pelmora::ui::Icon::Error: return QMessageBox::Critical;
        case pelmora::ui::Icon::Question: return QMessageBox::Question;
        case pelmora::ui::Icon::Warning: return QMessageBox::Warning;
        case pelmora::ui::Icon::Information: return QMessageBox::Information;
        case pelmora::ui::Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

// A box at least as wide as its title, with room for the window manager's
// buttons beside it: a title wider than the text is not cut.
void make_room_for_title(QMessageBox* box) {
    QFont title_font = QApplication::font("QMdiSubWindowTitleBar");
    title_font.setBold(true);
    int title = QFontMetrics(title_font).horizontalAdvance(box->windowTitle());
    constexpr int kWindowButtons = 120;
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(title + kWindowButtons, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

QMessageBox* build_box(const std::string& caption, const std::string& text, pelmora::ui::Icon icon) {
    auto* box = new QMessageBox(icon_of(icon), text_of(caption), text_of(text), QMessageBox::Ok);
    make_room_for_title(box);
    return box;
}

class QtBackend : public pelmora::ui::Backend {
public:
    int message_box(const std::string& caption, const std::string& text, pelmora::ui::Icon icon,
                    unsigned buttons) override {
        (void)buttons;
        application();
        std::unique_ptr<QMessageBox> box(build_box(caption, text, icon));
        box->exec();
        return IDOK;
    }
    void show_form(std::shared_ptr<Form> form) override {
        application();
        auto* window = new FormWindow(std::move(form), &open_);
        window->place();
        window->show();
    }
    void run_windows() override {
        if (!open_.empty()) application()->exec();
    }
    bool windows_open() const override { return !open_.empty(); }

private:
    std::set<FormWindow*> open_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) pelmora::ui::Backend* pelmora_ui_qt_backend() {
    static QtBackend backend;
    return &backend;
}

// The window a form makes, drawn into a picture (for tests and documents).
extern "C" __attribute__((visibility("default"))) bool pelmora_ui_qt_render_png(const Form* form, const char* path) {
    application();
    auto copy = std::make_shared<Form>(*form);
    FormWindow window(copy, nullptr);
    window.ensurePolished();
    return window.grab().save(QString::fromUtf8(path), "PNG");
}

// A message box as the renderer makes it, unshown, for tests that look inside.
extern "C" __attribute__((visibility("default"))) QWidget* pelmora_ui_qt_build_box(const char* caption, const char* text) {
    application();
    return build_box(caption, text, pelmora::ui::Icon::Information);
}

// The widget of a control in a rendered form, for tests that look inside.
extern "C" __attribute__((visibility("default"))) QWidget* pelmora_ui_qt_build(const Form* form) {
    application();
    return new FormWindow(std::make_shared<Form>(*form), nullptr);
}
