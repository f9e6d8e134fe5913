// Acting on a window of another client through Xlib, kept apart from the test
// because Xlib's macros clash with GoogleTest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Finds the top-level window titled title on display, gives it the size
// width x height and reports where its top-left corner lies on the screen.
// Returns false when there is no such window.
bool resize_window(const std::string& display, const std::string& title, int width, int height, int& x, int& y);

// What another client can do to a window that is not its own.
enum class Blow {
    destroy_window,  // XDestroyWindow: the window is gone, its client connected
    kill_client,     // XKillClient: the server closes the client's connection
};

// Does blow to the window titled title; false when there is no such window.
bool strike_window(const std::string& display, const std::string& title, Blow blow);

// The screen's pixels as the server holds them (XGetImage of the root
// window): each value masked by red, green and blue gives that component
// in as many bits as its mask has.
struct ScreenGrab {
    int width = 0;
    int height = 0;
    std::uint32_t masks[3] = {0, 0, 0};
    std::vector<std::uint32_t> pixels;
};
bool grab_screen(const std::string& display, ScreenGrab& grab);

// The colours, 16 bits a component, that the colour map of the window
// titled title gives its black and white pixels (0, and every bit of the
// visual's masks set): what the screen shows for them.
bool black_and_white_in_window(const std::string& display, const std::string& title, std::uint16_t (&black)[3],
                               std::uint16_t (&white)[3]);

// Where the window titled title lies on the screen, and its size.
bool window_place(const std::string& display, const std::string& title, int& x, int& y, int& width, int& height);

// What the desktop learns of the window titled title: its class
// (WM_CLASS, name and class) and its icon (_NET_WM_ICON: width, height,
// then ARGB pixels, row by row).
struct WindowIdentity {
    std::string res_name;
    std::string res_class;
    std::vector<std::uint32_t> icon;
};
bool window_identity(const std::string& display, const std::string& title, WindowIdentity& identity);

// A plain window of the test's own, as a screensaver makes one for the
// programs it runs: mapped at x, y with the given size, black, for as long
// as the object lives.
class OwnWindow {
public:
    OwnWindow(const std::string& display, int x, int y, int width, int height);
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;
    ~OwnWindow();

    unsigned long id() const { return id_; }
    void resize(int width, int height);

private:
    void* display_ = nullptr;
    unsigned long id_ = 0;
};

// A window manager manages new windows on display: a window mapped there
// is put into a frame (reparented) within a second.
bool window_manager_ready(const std::string& display);
