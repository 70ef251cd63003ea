// What a window tells the window manager about itself: x11_props ID prints
// its class (WM_CLASS: instance and class) and the sizes of the icons it
// carries (_NET_WM_ICON), one line each.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    Window w = std::strtoul(argv[1], nullptr, 0);
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
        std::printf("class %s %s\n", hint.res_name, hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
    Atom type;
    int format;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::printf("icons");
    if (XGetWindowProperty(d, w, icon, 0, 1 << 24, False, XA_CARDINAL, &type, &format, &count, &left, &data) ==
            Success &&
        data) {
        // Width, height, then width x height pixels, for each icon in turn.
        const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long at = 0; at + 2 <= count;) {
            unsigned long width = values[at], height = values[at + 1];
            std::printf(" %lux%lu", width, height);
            at += 2 + width * height;
        }
        XFree(data);
    }
    std::printf("\n");
    XCloseDisplay(d);
    return 0;
}
