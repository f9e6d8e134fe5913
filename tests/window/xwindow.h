// Acting on a window of another client through Xlib, kept apart from the test
// because Xlib's macros clash with GoogleTest.
#pragma once

#include <string>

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
