/*
 * Lets the user drag a rectangle over a still picture of the screen and returns that part as a
 * JPEG. The picture is put into an overlay window, which must be mapped and hold both grabs before
 * pointer and key events are followed to a choice, a cancel or the deadline. The overlay is gone
 * before the encoding starts, since the pixels are cut from the picture held in memory. A
 * cancelled capture gives an empty optional; a failed one gives an error text.
 */
#include "desktop/linux/x11_area_capture.hpp"

#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <algorithm>
#include <thread>

#include "desktop/linux/jpeg_encode.hpp"
#include "desktop/linux/x11_image.hpp"

namespace quorvel::desktop::linux {

namespace {

// Another program may hold the pointer for a moment (a menu closing): the grab is tried again for this long.
constexpr auto grab_patience = std::chrono::milliseconds(1000);
constexpr auto grab_retry = std::chrono::milliseconds(10);
// A press and release closer than this is a click, not a chosen area.
constexpr int smallest_side = 3;
constexpr int jpeg_quality = 90;

// In root coordinates, which are the window's too: the overlay sits at 0,0 without a border.
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

// The corners may come in either order: a drag from (50, 40) to (20, 90) gives x 20, y 40, width
// 30, height 50.
Area spanned(XPoint from, XPoint to) {
    return {std::min(from.x, to.x), std::min(from.y, to.y), std::abs(to.x - from.x), std::abs(to.y - from.y)};
}

// The overlay window with its frozen picture, its cursor and its rubber band; everything is released with it.
class Overlay {
public:
    Overlay(X11Connection& x, XImage& screen) : x_(x), display_(x.display()) {
        int width = screen.width, height = screen.height;
        int depth = DefaultDepth(display_, DefaultScreen(display_));
        // The picture is kept on the server as the window's background, so the server repaints
        // uncovered parts by itself.
        picture_ = XCreatePixmap(display_, x.root(), unsigned(width), unsigned(height), unsigned(depth));
        GC plain = XCreateGC(display_, picture_, 0, nullptr);
        XPutImage(display_, picture_, plain, &screen, 0, 0, 0, 0, unsigned(width), unsigned(height));
        XFreeGC(display_, plain);
        cursor_ = XCreateFontCursor(display_, XC_crosshair);
        XSetWindowAttributes attributes{};
        // Keeps the window manager from framing, moving or resizing the window, which would shift
        // the picture against the screen.
        attributes.override_redirect = True;
        attributes.background_pixmap = picture_;
        attributes.cursor = cursor_;
        // StructureNotifyMask brings the MapNotify that show() waits for; the others feed
        // follow().
        attributes.event_mask =
            ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
        window_ =
            XCreateWindow(display_, x.root(), 0, 0, unsigned(width), unsigned(height), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWCursor | CWEventMask, &attributes);
        XStoreName(display_, window_, "Quorvel capture");
        // Drawing twice with XOR takes the band away again, whatever the picture under it.
        XGCValues band{};
        band.function = GXxor;
        // Turns black into white and back: with 0xffffff and 0 the value is 0xffffff, which
        // inverts each colour bit beneath.
        band.foreground = WhitePixel(display_, DefaultScreen(display_)) ^ BlackPixel(display_, DefaultScreen(display_));
        band.line_width = 2;
        band_ = XCreateGC(display_, window_, GCFunction | GCForeground | GCLineWidth, &band);
    }
    // Also runs when show() failed: ungrabbing what this client does not hold has no effect. The
    // closing round trip makes sure that the server has handled the release before the caller goes
    // on.
    ~Overlay() {
        XUngrabPointer(display_, CurrentTime);
        XUngrabKeyboard(display_, CurrentTime);
        XFreeGC(display_, band_);
        XDestroyWindow(display_, window_);
        XFreeCursor(display_, cursor_);
        XFreePixmap(display_, picture_);
        XSync(display_, False);
    }
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    Result<void, std::string> show();
    // The area the user chose; none when cancelled or when `deadline` passed.
    std::optional<Area> follow(TimePoint deadline);

private:
    bool grab();
    void draw(const Area& area) {
        XDrawRectangle(display_, window_, band_, area.x, area.y, unsigned(area.width), unsigned(area.height));
    }
    // Erases the band where it was and draws it where the pointer is now.
    void move_band(const std::optional<Area>& drawn, const Area& next) {
        if (drawn) draw(*drawn);
        draw(next);
        XFlush(display_);
    }

    // Borrowed: the connection must outlive the overlay.
    X11Connection& x_;
    Display* display_;
    Pixmap picture_ = None;
    Cursor cursor_ = None;
    Window window_ = None;
    GC band_ = nullptr;
};

// Both grabs or neither. At least one try is made, then one about every 10 ms until the patience
// runs out.
bool Overlay::grab() {
    auto give_up = std::chrono::steady_clock::now() + grab_patience;
    for (;;) {
        // With owner_events False, pointer events are reported against the overlay, so the window
        // test in follow() accepts them.
        bool pointer = XGrabPointer(display_, window_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                    GrabModeAsync, GrabModeAsync, None, cursor_, CurrentTime) == GrabSuccess;
        bool keyboard = pointer && XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                                       GrabSuccess;
        if (keyboard) return true;
        // The pointer is let go between tries, so that the user is not left with a captured mouse
        // while another program holds the keyboard.
        if (pointer) XUngrabPointer(display_, CurrentTime);
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(grab_retry);
    }
}

Result<void, std::string> Overlay::show() {
    XMapRaised(display_, window_);
    XFlush(display_);
    // The server refuses to grab for a window that is not viewable yet, hence the wait before
    // grab().
    auto mapped = x_.wait_event(std::chrono::steady_clock::now() + grab_patience, [&](const XEvent& event) {
        return event.type == MapNotify && event.xmap.window == window_;
    });
    if (!mapped) return fail(std::string("capture impossible : l'écran de sélection ne s'affiche pas"));
    if (!grab()) return fail(std::string("capture impossible : un autre programme tient la souris ou le clavier"));
    return {};
}

std::optional<Area> Overlay::follow(TimePoint deadline) {
    std::optional<XPoint> anchor;
    std::optional<Area> drawn;
    for (;;) {
        // The deadline is fixed for the whole selection: moving the pointer does not extend it.
        auto event = x_.wait_event(deadline, [&](const XEvent& event) { return event.xany.window == window_; });
        if (!event) return std::nullopt;
        switch (event->type) {
            case KeyPress:
                // Index 0 is the key's unshifted symbol, so Escape cancels whatever modifiers are
                // held.
                if (XLookupKeysym(&event->xkey, 0) == XK_Escape) return std::nullopt;
                break;
            case ButtonPress:
                // Any other button cancels, even in the middle of a drag; X reports the wheel as
                // buttons too.
                if (event->xbutton.button != Button1) return std::nullopt;
                anchor = XPoint{short(event->xbutton.x_root), short(event->xbutton.y_root)};
                break;
            case MotionNotify:
                if (!anchor) break;
                {
                    auto next = spanned(*anchor, XPoint{short(event->xmotion.x_root), short(event->xmotion.y_root)});
                    move_band(drawn, next);
                    drawn = next;
                }
                break;
            case Expose:
                // The server repainted the picture there, band included: draw it again once the last piece came.
                if (drawn && event->xexpose.count == 0) draw(*drawn);
                break;
            case ButtonRelease:
                // A release whose press came before the grab has no anchor and is passed over.
                if (event->xbutton.button != Button1 || !anchor) break;
                auto chosen = spanned(*anchor, XPoint{short(event->xbutton.x_root), short(event->xbutton.y_root)});
                // Both sides must reach the minimum: 300 by 2 is still a click.
                if (chosen.width < smallest_side || chosen.height < smallest_side) return std::nullopt;
                return chosen;
        }
    }
}

}  // namespace

Result<std::unique_ptr<X11AreaCapture>, std::string> X11AreaCapture::create(AreaCaptureOptions options) {
    auto connection = TRY(X11Connection::open());
    return std::unique_ptr<X11AreaCapture>(new X11AreaCapture(std::move(connection), std::move(options)));
}

Result<std::optional<std::string>, std::string> X11AreaCapture::capture_area() {
    std::lock_guard one_at_a_time(mutex_);
    // Asked at each capture, as the screen's size may have changed since the last one.
    XWindowAttributes root{};
    if (!XGetWindowAttributes(x_.display(), x_.root(), &root)) return fail(std::string("capture impossible : écran X"));
    auto screen = grab_screen(x_.display(), x_.root(), Rect{0, 0, double(root.width), double(root.height)});
    if (!screen) return fail(std::string("capture impossible (XGetImage)"));
    std::optional<Area> chosen;
    {
        Overlay overlay(x_, *screen);
        TRY(overlay.show());
        if (options_.on_shown) options_.on_shown();
        // The time limit starts only here, once the overlay is shown and on_shown has returned.
        chosen = overlay.follow(std::chrono::steady_clock::now() + options_.limit);
    }
    if (!chosen) return std::optional<std::string>();
    // The release may fall outside the screen when the pointer was pushed against an edge.
    int right = std::min(chosen->x + chosen->width, root.width),
        bottom = std::min(chosen->y + chosen->height, root.height);
    int x = std::max(0, chosen->x), y = std::max(0, chosen->y);
    // Tested again because the clipping can shrink the area: on a screen 1920 wide, x 1918 with
    // width 10 ends at 1920 and leaves 2, which counts as no choice.
    if (right - x < smallest_side || bottom - y < smallest_side) return std::optional<std::string>();
    auto jpeg = TRY(encode_jpeg(pixels_of(*screen, x, y, right - x, bottom - y), jpeg_quality));
    return std::optional<std::string>(std::move(jpeg));
}

}  // namespace quorvel::desktop::linux
