// pelmora-pc lcd window: the simulated display as lcd png draws it, scaled by
// whole numbers, and the interface board's lines as lamps. It sleeps until a
// process of the PC changes the machine, and draws at most once a frame.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <climits>
#include <memory>
#include <type_traits>
#include <vector>

#include "board/wiring.h"
#include "lcd_window.h"
#include "qt_look.h"
#include "pelmora/pc.h"
#include "sim/display_view.h"
#include "sim/machine.h"
#include "sim/machine_watch.h"
#include "sim/picture.h"
#include "sim/shared_machine.h"
#include "sim/state_text.h"

namespace {

namespace board = pelmora::board;
namespace sim = pelmora::sim;
using Clock = uint64_t (*)();

// The display's picture, each of its pixels a k x k block for the largest
// whole k that fits, centred on a dark bezel. Never smoothed.
class DisplayPanel : public QWidget {
public:
    explicit DisplayPanel(QWidget* parent) : QWidget(parent) {
        setObjectName("display");
        setAttribute(Qt::WA_OpaquePaintEvent);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    // Repaints only when the picture differs from the one shown.
    void show_picture(sim::Picture picture) {
        if (picture.width == shown_.width && picture.height == shown_.height && picture.rgb == shown_.rgb) return;
        bool resized = picture.width != shown_.width || picture.height != shown_.height;
        shown_ = std::move(picture);
        image_ = QImage(shown_.rgb.data(), shown_.width, shown_.height, shown_.width * 3, QImage::Format_RGB888);
        scaled_ = QImage();
        if (resized) {
            setMinimumSize(shown_.width, shown_.height);
            updateGeometry();
        }
        update();
    }

    // The scale the panel asks for, before the user sizes the window.
    void set_scale(int k) {
        scale_ = k;
        updateGeometry();
    }
    QSize sizeHint() const override { return QSize(shown_.width * scale_, shown_.height * scale_); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0x24, 0x24, 0x24));
        if (image_.isNull()) return;
        int k = std::max(1, std::min(width() / shown_.width, height() / shown_.height));
        if (scaled_.width() != shown_.width * k)
            scaled_ = image_.scaled(shown_.width * k, shown_.height * k, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                          .convertToFormat(QImage::Format_RGB32);  // the screen's own: painted without a conversion
        painter.drawImage(QPoint((width() - scaled_.width()) / 2, (height() - scaled_.height()) / 2), scaled_);
    }

private:
    sim::Picture shown_;
    QImage image_;  // over shown_'s bytes
    QImage scaled_;
    int scale_ = 1;
};

// A lamp, lit or dark; its "lit" property says which.
class Lamp : public QWidget {
public:
    Lamp(const char* name, QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {
        setObjectName(name);
        setFixedSize(16, 16);
        setProperty("lit", false);
    }
    void set_lit(bool lit) {
        if (lit == lit_) return;
        lit_ = lit;
        setProperty("lit", lit);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QColor(0x40, 0x40, 0x40));
        painter.setBrush(lit_ ? colour_ : colour_.darker(500));
        painter.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
    }

private:
    QColor colour_;
    bool lit_ = false;
};

struct BoardView {
    uint8_t control = 0;  // as the port drives the board
    uint8_t status = 0;   // as the board answers
    std::string mode;
    uint64_t violations = 0;
};

// The interface board: the lines the port drives, the acknowledgements the
// board returns on the status register, its fault mode and the transfers
// the display lost.
class BoardPanel : public QWidget {
public:
    explicit BoardPanel(QWidget* parent) : QWidget(parent) {
        setObjectName("board");
        auto* grid = new QGridLayout(this);
        int row = 0;
        auto heading = [&](const char* text) {
            auto* label = new QLabel(QString("<b>%1</b>").arg(text), this);
            grid->addWidget(label, row++, 0, 1, 2);
        };
        auto lamp = [&](const char* name, const char* text, uint8_t bit, QColor colour, std::vector<Line>* lines) {
            auto* l = new Lamp(name, colour, this);
            grid->addWidget(l, row, 0);
            grid->addWidget(new QLabel(text, this), row++, 1);
            lines->push_back(Line{l, bit});
        };
        heading("Port drives");
        lamp("line_e", "E", board::kControlE, Qt::red, &driven_);
        lamp("line_rs", "RS", board::kControlRs, Qt::red, &driven_);
        lamp("line_rw", "RW", board::kControlRw, Qt::red, &driven_);
        lamp("line_power", "Power", board::kControlPower, Qt::red, &driven_);
        lamp("line_direction", "Direction: in", board::kControlDirection, Qt::red, &driven_);
        heading("Board returns");
        lamp("ack_e", "E (S7, inverted)", board::kStatusE, Qt::green, &returned_);
        lamp("ack_rs", "RS (S5)", board::kStatusRs, Qt::green, &returned_);
        lamp("ack_rw", "RW (S6)", board::kStatusRw, Qt::green, &returned_);
        lamp("ack_power", "Power (S4, inverted)", board::kStatusPower, Qt::green, &returned_);
        heading("Board");
        mode_ = new QLabel(this);
        mode_->setObjectName("board_mode");
        grid->addWidget(mode_, row++, 0, 1, 2);
        violations_ = new QLabel(this);
        violations_->setObjectName("violations");
        grid->addWidget(violations_, row++, 0, 1, 2);
        grid->setRowStretch(row, 1);
    }

    void show_board(const BoardView& v) {
        for (const Line& line : driven_) line.lamp->set_lit(v.control & line.bit);
        for (const Line& line : returned_) line.lamp->set_lit(v.status & line.bit);
        QString mode = QString::fromStdString(v.mode);
        if (mode_->text() != mode) mode_->setText(mode);
        QString violations = QString("Violations: %1").arg(v.violations);
        if (violations_->text() != violations) {
            violations_->setText(violations);
            violations_->setStyleSheet(v.violations ? "color: red; font-weight: bold;" : "");
        }
    }

private:
    struct Line {
        Lamp* lamp;
        uint8_t bit;
    };
    std::vector<Line> driven_, returned_;
    QLabel* mode_;
    QLabel* violations_;
};

class LcdWindow : public QWidget {
public:
    // note, when not empty, is said in the title and in the panel under the
    // display (a real LPT1, which the simulated display no longer hears).
    LcdWindow(const QString& pc_dir, sim::Backlight backlight, Clock clock, const QString& note)
        : backlight_(backlight), clock_(clock) {
        setObjectName("LcdWindow");
        setWindowTitle("Pelmora LCD – " + pc_dir + (note.isEmpty() ? "" : " – " + note));
        display_ = new DisplayPanel(this);
        board_ = new BoardPanel(this);
        note_ = new QLabel(note, this);
        note_->setObjectName("port_note");
        note_->setWordWrap(true);
        note_->setStyleSheet("color: #b00000; font-weight: bold;");
        note_->setVisible(!note.isEmpty());
        problem_ = new QLabel(this);
        problem_->setObjectName("problem");
        problem_->setWordWrap(true);
        problem_->hide();
        row_ = new QHBoxLayout;
        row_->addWidget(display_, 1);
        row_->addWidget(board_, 0);
        auto* column = new QVBoxLayout(this);
        column->addWidget(note_);
        column->addLayout(row_, 1);
        column->addWidget(problem_);
        for (QKeySequence key :
             {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_Q)}) {
            auto* shortcut = new QShortcut(key, this);
            QObject::connect(shortcut, &QShortcut::activated, this, &QWidget::close);
        }
        for (QTimer* timer : {&frame_timer_, &due_timer_}) {
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, this, [this] { refresh(); });
        }
        // The state file laid out anew under another name is seen here; its
        // changes in place through the watch.
        folder_.addPath(pc_dir);
        QObject::connect(&folder_, &QFileSystemWatcher::directoryChanged, this, [this] { changed(); });
        watch_ = std::make_unique<sim::MachineWatch>(pelmora::pc::dir_fd(), pc_dir.toStdString(), [this] {
            QMetaObject::invokeMethod(this, [this] { changed(); }, Qt::QueuedConnection);
        });
        since_refresh_.start();
        refresh();
        fit_first_size();
    }

private:
    // The first size fits the module: its picture twice over where the whole
    // window then fits the screen, else once.
    void fit_first_size() {
        QSize room = screen() ? screen()->availableGeometry().size() : QSize();
        for (int k = 2; k >= 1; --k) {
            display_->set_scale(k);
            row_->invalidate();  // unshown, the panel's new wish reaches no layout by itself
            layout()->invalidate();
            QSize wanted = sizeHint();
            if (k == 1 || (wanted.width() <= room.width() && wanted.height() <= room.height())) {
                resize(wanted);
                return;
            }
        }
    }

    // A change comes: drawn now, or when a frame has passed since the last.
    void changed() {
        if (frame_timer_.isActive()) return;
        qint64 left_ns = frame_ns() - since_refresh_.nsecsElapsed();
        if (left_ns <= 0) refresh();
        else frame_timer_.start(static_cast<int>((left_ns + 999'999) / 1'000'000));
    }

    qint64 frame_ns() const {
        double rate = screen() ? screen()->refreshRate() : 0;
        return static_cast<qint64>(1e9 / (rate >= 1 ? rate : 60));
    }

    void refresh() {
        frame_timer_.stop();
        since_refresh_.restart();
        uint64_t now = clock_();
        sim::Picture picture;
        BoardView board;
        uint64_t due = UINT64_MAX;
        std::string why;
        bool read = watch_->read(
            now,
            [&](const sim::MachineState& s) {
                picture = sim::draw_display(s, now, backlight_);
                board = BoardView{s.port.control, sim::board_status(s.board), sim::board_mode(s.board), s.trace.violations};
                due = std::min(sim::next_blink_ns(s, now), sim::next_line_change_ns(s.board));
            },
            &why);
        problem_->setVisible(!read);
        if (!read) {
            problem_->setText(QString::fromStdString(why));
            return;
        }
        display_->show_picture(std::move(picture));
        board_->show_board(board);
        // The blink and the board's slow lines change the picture with no
        // process touching the machine.
        if (due == UINT64_MAX) {
            due_timer_.stop();
        } else {
            uint64_t ms = due > now ? (due - now + 999'999) / 1'000'000 : 0;
            due_timer_.start(static_cast<int>(std::min<uint64_t>(ms, INT_MAX)));
        }
    }

    const sim::Backlight backlight_;
    const Clock clock_;
    DisplayPanel* display_;
    BoardPanel* board_;
    QHBoxLayout* row_;
    QLabel* note_;
    QLabel* problem_;
    QTimer frame_timer_, due_timer_;
    QElapsedTimer since_refresh_;
    QFileSystemWatcher folder_;
    std::unique_ptr<sim::MachineWatch> watch_;  // last: its thread ends before the rest goes
};

// The arguments the process's QApplication is made with (Qt keeps them for
// the application's life): pelmora-pc's own name, its windows' class.
using pelmora::ui_qt::qt_argc;
using pelmora::ui_qt::qt_argv;

int signal_pipe[2] = {-1, -1};

// Ctrl+C and the like end the window as its close box does.
void quit_on_signals() {
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = [](int) {
        char c = 0;
        [[maybe_unused]] ssize_t n = write(signal_pipe[1], &c, 1);
    };
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, QApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { QApplication::quit(); });
}

}  // namespace

// Shows the display and the board of the PC in pc_dir until the window is closed.
extern "C" __attribute__((visibility("default"))) int pelmora_lcd_window(const char* pc_dir, bool blue,
                                                                         const char* note) {
    QApplication app(qt_argc(), qt_argv());  // pelmora-pc's one, for the window's life
    pelmora::ui_qt::dress(&app);
    quit_on_signals();
    QPointer<LcdWindow> window = new LcdWindow(QString::fromUtf8(pc_dir), blue ? sim::Backlight::Blue : sim::Backlight::Green,
                                               sim::now_ns, QString::fromUtf8(note ? note : ""));
    window->show();
    int status = app.exec();
    delete window;  // its watch leaves the machine, no sleeper left counted
    return status;
}
static_assert(std::is_same_v<decltype(&pelmora_lcd_window), pelmora::lcd_window::RunFunction>);

// The window unshown, on a clock of the caller's, for tests that look inside.
extern "C" __attribute__((visibility("default"))) QWidget* pelmora_lcd_window_build(const char* pc_dir, bool blue,
                                                                                Clock clock, const char* note) {
    if (!QApplication::instance()) pelmora::ui_qt::dress(new QApplication(qt_argc(), qt_argv()));  // the test's, for its life
    return new LcdWindow(QString::fromUtf8(pc_dir), blue ? sim::Backlight::Blue : sim::Backlight::Green, clock,
                         QString::fromUtf8(note ? note : ""));
}
