#include "qt_application.h"

#include "qt_look.h"

namespace pelmora::ui_qt {

QApplication* application() {
    if (!QApplication::instance()) dress(new QApplication(qt_argc(), qt_argv()));
    return static_cast<QApplication*>(QApplication::instance());
}

}  // namespace pelmora::ui_qt
