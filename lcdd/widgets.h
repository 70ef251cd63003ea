// LCDd's bars, big numbers and icons drawn on the screen from custom
// characters. What finds no free custom character is drawn as LCDd draws it
// without them, never with a character meant for something else.
#pragma once

#include "screen_buffer.h"

namespace pelmora::lcdd {

// Columns and rows from 0; len in cells, promille of it filled.
void draw_hbar(Screen& screen, int x, int y, int len, int promille);
// From row y upwards.
void draw_vbar(Screen& screen, int x, int y, int len, int promille);
// A digit (0-9) three columns wide, or a colon (10) one column wide, from column x.
void draw_num(Screen& screen, int x, int num);
// False when the icon is not one of this display's: LCDd draws its own stand-in.
bool draw_icon(Screen& screen, int x, int y, int icon);

}  // namespace pelmora::lcdd
