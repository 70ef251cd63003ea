// shell32: opening a document or web address the way the user's desktop does.
#pragma once

#include "win_types.h"

#define SW_HIDE 0
#define SW_SHOWNORMAL 1

PELMORA_API HINSTANCE WINAPI ShellExecuteA(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters,
                                           LPCSTR directory, INT_PTR show);
