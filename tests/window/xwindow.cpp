#include "xwindow.h"

#include <X11/Xlib.h>

namespace {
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
