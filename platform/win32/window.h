// The player's window on Windows: the picture enlarged on the CPU
// (platform/desktop/enlarge.h) into a DIB section and copied to the window,
// with the same geometry as on Linux.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/desktop/enlarge.h"
#include "video/video.h"

class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    // A top-level window sized for monitor display (from 1, the primary
    // one first; 0 for the primary one), hidden until show(); with
    // fullscreen it covers its monitor from the start. False when it cannot
    // be made.
    bool open(WNDPROC procedure, bool fullscreen, int display = 0);
    // The screensaver's: topmost, borderless, over all monitors, the
    // picture on the primary one; shown at once.
    bool open_screensaver(WNDPROC procedure);
    // Inside the window parent (the screensaver's preview), filling it.
    bool open_preview(WNDPROC procedure, HWND parent);

    HWND handle() const { return hwnd_; }
    bool fullscreen() const { return fullscreen_; }
    void show();
    bool shown() const { return shown_; }

    // Borderless on the monitor the window is on, the cursor hidden over
    // it, or back to the window as it was.
    void toggle_fullscreen();

    // Where the client point x, y falls on the 320x200 picture, in its
    // pixels; false without a picture.
    bool picture_point(int x, int y, double& px, double& py) const;

    // The window's contents were lost or its size changed: draw all of it.
    void invalidate() { whole_ = true; }

    // Draws what changed since the last present (all of it after
    // invalidate), onto dc or, without one, the window's own.
    void present(const std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES], HDC dc = nullptr);

private:
    bool create(WNDPROC procedure, DWORD ex_style, DWORD style, RECT rect, HWND parent);
    bool fit_bitmap(int w, int h);
    void release_bitmap();

    HWND hwnd_ = nullptr;
    bool shown_ = false;
    bool fullscreen_ = false;
    bool stage_is_primary_ = false;  // the picture on the primary monitor's part only
    WINDOWPLACEMENT placement_{};    // where the window was before fullscreen
    LONG_PTR style_ = 0;

    // The window's pixels, drawn into and then copied to the window.
    HDC memory_dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_bitmap_ = nullptr;
    std::uint32_t* bits_ = nullptr;
    int bitmap_w_ = 0;
    int bitmap_h_ = 0;
    bool whole_ = true;
    Enlarger enlarger_;
};
