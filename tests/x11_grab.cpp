// What a window shows on the X display, as a picture file: x11_grab ID FILE
// writes the window's contents (its id as xdotool prints it) as a binary PPM.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    Window w = std::strtoul(argv[1], nullptr, 0);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return 1;
    XImage* image = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image) return 1;
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    std::fprintf(out, "P6\n%d %d\n255\n", a.width, a.height);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            unsigned char rgb[3] = {static_cast<unsigned char>((p & image->red_mask) >> 16),
                                    static_cast<unsigned char>((p & image->green_mask) >> 8),
                                    static_cast<unsigned char>(p & image->blue_mask)};
            std::fwrite(rgb, 1, 3, out);
        }
    XDestroyImage(image);
    XCloseDisplay(d);
    return std::fclose(out) == 0 ? 0 : 1;
}
