// The process's one QApplication, made when the first window needs it.
#pragma once

#include <QtWidgets/QApplication>

namespace pelmora::ui_qt {

QApplication* application();

}  // namespace pelmora::ui_qt
