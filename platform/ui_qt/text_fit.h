// How much a form must grow for its texts: the form is laid out in twips for
// the font it was drawn with, and the font that stands in for it here may be
// wider.
#pragma once

#include <QtWidgets/QWidget>

#include <vector>

// The factor by which every control's place must grow so that each text
// shows whole in its own font; 1 when all fit already.
double growth_for_texts(const std::vector<QWidget*>& controls);
