#include "qt_application.h"

#include <errno.h>

#include <QtCore/QByteArray>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtSvg/QSvgRenderer>

#include <cstring>

namespace pelmora::ui_qt {

extern const char kIconSvg[];

namespace {

// The desktop entry that starts a program's windows, so that a launcher
// and its windows are known as one (the entries' StartupWMClass).
const char* desktop_entry(const char* program) {
    if (std::strcmp(program, "pelmora_demo") == 0) return "pelmora_demo";
    if (std::strcmp(program, "pelmora-pc") == 0) return "pelmora-lcd";
    return nullptr;
}

}  // namespace

QIcon project_icon() {
    QSvgRenderer svg{QByteArray(kIconSvg)};
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        svg.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QApplication* application() {
    // The program's own name as the windows' class (WM_CLASS): the demo's
    // windows are not the tool's, nor the display window's.
    static int argc = 1;
    static char* argv[] = {program_invocation_short_name, nullptr};
    if (!QApplication::instance()) {
        auto* app = new QApplication(argc, argv);
        QApplication::setApplicationName(QString::fromLocal8Bit(program_invocation_short_name));
        if (const char* entry = desktop_entry(program_invocation_short_name)) QGuiApplication::setDesktopFileName(entry);
        app->setWindowIcon(project_icon());
    }
    return static_cast<QApplication*>(QApplication::instance());
}

}  // namespace pelmora::ui_qt
