// The process's one QApplication, made when the first window needs it.
#pragma once

#include <QtGui/QIcon>
#include <QtWidgets/QApplication>

namespace pelmora::ui_qt {

// Made with the program's name as its windows' class and the project's
// icon as every window's.
QApplication* application();
// The project's icon (packaging/icons/pelmora.svg), drawn at the usual sizes.
QIcon project_icon();

}  // namespace pelmora::ui_qt
