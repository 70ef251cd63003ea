// The process's one QApplication, made when the first window needs it,
// with the project's icon and the program's name as its windows' class.
#pragma once

#include <QtWidgets/QApplication>

namespace pelmora::ui_qt {

QApplication* application();

}  // namespace pelmora::ui_qt
