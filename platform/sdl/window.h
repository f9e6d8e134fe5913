// The player's window on Linux and what draws into it (SDL).
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "platform/desktop/enlarge.h"
#include "video/video.h"

// The window and what draws into it, on one of two paths. With a GPU, the
// frame is uploaded to a 320x200 texture, enlarged by whole numbers into the
// prescale texture (nearest), and that is drawn with linear filtering into
// the letterbox. Without one, the CPU draws the same picture (Enlarger)
// straight into the window's pixels, which SDL hands to the display without
// any OpenGL. Either way: crisp pixels at any size, each 1.2 times taller
// than wide.
class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    // A window of the player's own on display (from 0), with its icon,
    // shown once the show switches its display on.
    bool open(bool fullscreen, int display);

    // Another program's X window, drawn into at whatever size it has, on
    // the CPU: it is neither shown nor hidden, and outlives the player.
    // An ID that names no window gives X errors, which are counted.
    bool adopt(unsigned long id);

    SDL_Window* handle() const { return window_; }
    bool fullscreen() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0; }

    void toggle_fullscreen();

    // Where the window point x, y (as mouse events give it) falls on the
    // 320x200 picture, in its pixels; false without a picture.
    bool picture_point(int x, int y, double& px, double& py) const;

    // The window appears (the show has switched its display on); it goes
    // when the player ends.
    void show();

    // The window's contents were lost or its size changed: draw all of it.
    void invalidate() { whole_ = true; }

    // The textures are gone with the renderer's device; make them anew.
    void device_reset();

    void present(const std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]);

private:
    void present_by_gpu(const std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]);

    void present_by_cpu(const std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]);

    // The window's pixels go to the display as they are (shared memory on
    // X11), with no renderer or OpenGL context behind them.
    bool open_surface();

    // The project's icon, a square of the title fire made from the show at
    // build time: 16 colours, two pixels a byte.
    void set_icon();

    void destroy_textures();

    void destroy_renderer();

    // Textures without alpha are drawn without blending; the scale quality
    // is that of the hint when the texture is made.
    bool make_frame_texture();

    // The smallest whole-number enlargement at least as large as the
    // letterbox on both axes. Without render targets the frame is drawn
    // straight into the letterbox, nearest.
    bool prepare_prescaled(const SDL_Rect& rect);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* frame_ = nullptr;
    SDL_Texture* prescaled_ = nullptr;
    int prescaled_w_ = 0;
    int prescaled_h_ = 0;
    // The CPU path: the surface drawn into and whether all of it must be
    // drawn (new, resized or exposed), the rows changed by a present.
    SDL_Surface* surface_ = nullptr;
    int surface_w_ = 0;
    int surface_h_ = 0;
    bool whole_ = true;
    bool adopted_ = false;  // another program's window
    Enlarger enlarger_;
    // The picture before conversion, on the 16-bit path.
    std::uint32_t* converted_ = nullptr;
    std::size_t converted_size_ = 0;
};
