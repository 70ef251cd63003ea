#include "qt_look.h"

#include <errno.h>

#include <QtCore/QByteArray>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtSvg/QSvgRenderer>

#include <cstring>

namespace pelmora::ui_qt {

extern const char kIconSvg[];

namespace {

// The desktop entry that starts a program's windows.
const char* desktop_entry(const char* program) {
    if (std::strcmp(program, "pelmora_demo") == 0) return "pelmora_demo";
    if (std::strcmp(program, "pelmora-pc") == 0) return "pelmora-lcd";
    return nullptr;
}

}  // namespace

int& qt_argc() {
    static int argc = 1;
    return argc;
}

char** qt_argv() {
    static char* argv[] = {program_invocation_short_name, nullptr};
    return argv;
}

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

void dress(QApplication* app) {
    QApplication::setApplicationName(QString::fromLocal8Bit(program_invocation_short_name));
    if (const char* entry = desktop_entry(program_invocation_short_name)) QGuiApplication::setDesktopFileName(entry);
    app->setWindowIcon(project_icon());
}

}  // namespace pelmora::ui_qt
