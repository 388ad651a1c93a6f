// A stand-in for Mediway's consultation window, for tests only: a plain X11 window that shows the toolbar of
// steel-blue buttons with the import button (▼), and writes every left click it receives to the file named by
// its first argument, as "import" or "elsewhere" with the point.
//
//     mediway-toolbar CLICKS_FILE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "mediway_toolbar.hpp"

namespace {

using quorvel::testing::Picture;

constexpr int window_width = quorvel::testing::toolbar_window_width;
constexpr int window_height = quorvel::testing::toolbar_window_height;

// The drawing as the server's pixel format wants it: 32 bits a pixel, blue in the lowest byte.
std::vector<char> server_pixels(const Picture& picture) {
    std::vector<char> out(std::size_t(picture.width()) * picture.height() * 4);
    const auto& rgb = picture.rgb();
    for (std::size_t i = 0, n = std::size_t(picture.width()) * picture.height(); i < n; ++i) {
        out[i * 4] = char(rgb[i * 3 + 2]);
        out[i * 4 + 1] = char(rgb[i * 3 + 1]);
        out[i * 4 + 2] = char(rgb[i * 3]);
    }
    return out;
}

void name_window(Display* display, Window window) {
    XStoreName(display, window, quorvel::testing::toolbar_window_title);
    XClassHint hint{const_cast<char*>("mediway"), const_cast<char*>("Mediway")};
    XSetClassHint(display, window, &hint);
    long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    quorvel::testing::Toolbar toolbar;
    auto picture = quorvel::testing::toolbar_window(toolbar);
    auto pixels = server_pixels(picture);

    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 60, 60, window_width, window_height, 0, 0,
                                        WhitePixel(display, screen));
    name_window(display, window);
    XSizeHints size{};
    size.flags = PMinSize | PMaxSize;
    size.min_width = size.max_width = window_width;
    size.min_height = size.max_height = window_height;
    XSetWMNormalHints(display, window, &size);
    XSelectInput(display, window, ExposureMask | ButtonPressMask);
    XMapWindow(display, window);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0, pixels.data(), window_width,
                                 window_height, 32, 0);
    GC gc = DefaultGC(display, screen);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == Expose) XPutImage(display, window, gc, image, 0, 0, 0, 0, window_width, window_height);
        if (event.type == ButtonPress && event.xbutton.button == Button1) {
            bool hit = toolbar.import_button.contains(event.xbutton.x, event.xbutton.y);
            if (FILE* clicks = std::fopen(argv[1], "a")) {
                std::fprintf(clicks, "%s %d %d\n", hit ? "import" : "elsewhere", event.xbutton.x, event.xbutton.y);
                std::fclose(clicks);
            }
        }
    }
}
