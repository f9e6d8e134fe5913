#include "xwindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace {
// Other clients' windows may go while the tree is walked (a window manager
// reparenting a new window): the calls on them fail, and Xlib's default
// handler would end the test.
int ignore_error(Display*, XErrorEvent*) { return 0; }
const auto previous_handler = XSetErrorHandler(ignore_error);

// The window with the given title, searched depth first.
Window find_window(Display* x, Window w, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(x, w, &name) != 0 && name != nullptr) {
        const bool match = title == name;
        XFree(name);
        if (match) return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, w, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) found = find_window(x, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}
}  // namespace

namespace {
// Calls act with the display connection, its root and the window titled
// title, if there is one; returns whether there was.
template <typename Act>
bool with_window(const std::string& display, const std::string& title, Act act) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    const Window root = DefaultRootWindow(d);
    const Window w = find_window(d, root, title);
    if (w != 0) {
        act(d, root, w);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return w != 0;
}
}  // namespace

bool resize_window(const std::string& display, const std::string& title, int width, int height, int& x, int& y) {
    return with_window(display, title, [&](Display* d, Window root, Window w) {
        XResizeWindow(d, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
        Window child = 0;
        XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    });
}

bool strike_window(const std::string& display, const std::string& title, Blow blow) {
    return with_window(display, title, [&](Display* d, Window, Window w) {
        if (blow == Blow::destroy_window)
            XDestroyWindow(d, w);
        else
            XKillClient(d, w);
    });
}

bool grab_screen(const std::string& display, ScreenGrab& grab) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    XWindowAttributes root;
    XGetWindowAttributes(d, DefaultRootWindow(d), &root);
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(root.width),
                              static_cast<unsigned>(root.height), AllPlanes, ZPixmap);
    if (image != nullptr) {
        grab.width = image->width;
        grab.height = image->height;
        grab.masks[0] = static_cast<std::uint32_t>(image->red_mask);
        grab.masks[1] = static_cast<std::uint32_t>(image->green_mask);
        grab.masks[2] = static_cast<std::uint32_t>(image->blue_mask);
        grab.pixels.resize(static_cast<std::size_t>(grab.width) * grab.height);
        for (int y = 0; y < grab.height; ++y)
            for (int x = 0; x < grab.width; ++x)
                grab.pixels[static_cast<std::size_t>(y) * grab.width + x] =
                    static_cast<std::uint32_t>(XGetPixel(image, x, y));
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return image != nullptr;
}

bool black_and_white_in_window(const std::string& display, const std::string& title, std::uint16_t (&black)[3],
                               std::uint16_t (&white)[3]) {
    return with_window(display, title, [&](Display* d, Window, Window w) {
        XWindowAttributes a;
        XGetWindowAttributes(d, w, &a);
        XColor colours[2]{};
        colours[1].pixel = a.visual->red_mask | a.visual->green_mask | a.visual->blue_mask;
        XQueryColors(d, a.colormap, colours, 2);
        for (std::uint16_t(*rgb)[3] : {&black, &white}) {
            const XColor& c = colours[rgb == &white];
            (*rgb)[0] = c.red;
            (*rgb)[1] = c.green;
            (*rgb)[2] = c.blue;
        }
    });
}

bool window_place(const std::string& display, const std::string& title, int& x, int& y, int& width, int& height) {
    return with_window(display, title, [&](Display* d, Window root, Window w) {
        XWindowAttributes a;
        XGetWindowAttributes(d, w, &a);
        width = a.width;
        height = a.height;
        Window child = 0;
        XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    });
}

bool window_identity(const std::string& display, const std::string& title, WindowIdentity& identity) {
    return with_window(display, title, [&](Display* d, Window, Window w) {
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint) != 0) {
            identity.res_name = hint.res_name != nullptr ? hint.res_name : "";
            identity.res_class = hint.res_class != nullptr ? hint.res_class : "";
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                               &format, &count, &left, &data) == Success &&
            data != nullptr) {
            // Format 32 properties come as longs.
            const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) identity.icon.push_back(static_cast<std::uint32_t>(values[i]));
            XFree(data);
        }
    });
}

OwnWindow::OwnWindow(const std::string& display, int x, int y, int width, int height) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return;
    display_ = d;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), 0, 0, BlackPixel(d, DefaultScreen(d)));
    XStoreName(d, w, "screensaver test window");
    XMapWindow(d, w);
    XSync(d, False);
    id_ = w;
}

OwnWindow::~OwnWindow() {
    if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

void OwnWindow::resize(int width, int height) {
    if (display_ == nullptr) return;
    Display* d = static_cast<Display*>(display_);
    XResizeWindow(d, id_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(d, False);
}

bool window_manager_ready(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    const Window root = DefaultRootWindow(d);
    const Window w = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(d, w);
    XSync(d, False);
    bool framed = false;
    for (int i = 0; i < 100 && !framed; ++i) {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, w, &r, &parent, &children, &count) != 0) framed = parent != root;
        if (children != nullptr) XFree(children);
        if (!framed) usleep(10000);
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return framed;
}
