#include "pelmora/text.h"
#include "pelmora/ui.h"
#include "user32.h"

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    (void)owner;
    using pelmora::ui::Icon;
    Icon icon = Icon::None;
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND: icon = Icon::Error; break;
        case MB_ICONQUESTION: icon = Icon::Question; break;
        case MB_ICONEXCLAMATION: icon = Icon::Warning; break;
        case MB_ICONASTERISK: icon = Icon::Information; break;
        default: break;
    }
    // Windows' caption for a box that names none.
    std::string title = caption ? pelmora::text::ansi_to_utf8(caption) : "Error";
    std::string body = text ? pelmora::text::ansi_to_utf8(text) : "";
    return pelmora::ui::backend().message_box(title, body, icon, type & MB_TYPEMASK);
}
