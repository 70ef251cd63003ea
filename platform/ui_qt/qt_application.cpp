#include "qt_application.h"

namespace pelmora::ui_qt {

QApplication* application() {
    static int argc = 1;
    static char name[] = "pelmora";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    return static_cast<QApplication*>(QApplication::instance());
}

}  // namespace pelmora::ui_qt
