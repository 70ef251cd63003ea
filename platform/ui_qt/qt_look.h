// What every window of the project's programs carries: the project's icon,
// and its program's name as its class, which the program's desktop entry
// names (StartupWMClass), so that a launcher and its windows are one. For
// the Qt renderer and the display window of pelmora-pc alike.
#pragma once

#include <QtGui/QIcon>
#include <QtWidgets/QApplication>

namespace pelmora::ui_qt {

// The arguments a program's QApplication is made with: its own name first,
// which the windows' class (WM_CLASS) is made of.
int& qt_argc();
char** qt_argv();

// Gives the application its name, its desktop entry and the icon.
void dress(QApplication* app);

// The project's icon (packaging/icons/pelmora.svg), drawn at the usual sizes.
QIcon project_icon();

}  // namespace pelmora::ui_qt
