// The screen of an X display as the user sees it, for the tests of the window. Kept out of the unity
// build: Xlib's macros (Status, None, Bool) would leak into the other test sources.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

namespace tavro::cmd::tavro {

// RGB pixels of the root window, row by row; empty when the display cannot be read.
struct ScreenImage {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

ScreenImage GrabScreen(const std::string& display) {
    ScreenImage out;
    ::Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return out;
    const ::Window root = DefaultRootWindow(d);
    XWindowAttributes attrs{};
    XGetWindowAttributes(d, root, &attrs);
    XImage* img = XGetImage(d, root, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap);
    if (img != nullptr) {
        out.width = attrs.width;
        out.height = attrs.height;
        out.rgb.reserve(std::size_t(out.width) * std::size_t(out.height) * 3);
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                out.rgb.push_back(static_cast<unsigned char>((p & img->red_mask) >> 16));
                out.rgb.push_back(static_cast<unsigned char>((p & img->green_mask) >> 8));
                out.rgb.push_back(static_cast<unsigned char>(p & img->blue_mask));
            }
        }
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return out;
}

}  // namespace tavro::cmd::tavro
