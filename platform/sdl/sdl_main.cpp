// The window player: the main thread owns the window and presents the newest
// frame of the show, which runs on its own thread (show_thread.cpp).
#include <SDL.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/desktop/controls.h"
#include "platform/desktop/enlarge.h"
#include "platform/desktop/geometry.h"
#include "platform/desktop/timeline_bar.h"
#include "platform/posix/standard_descriptors.h"
#include "platform/sdl/process.h"
#include "platform/sdl/show_thread.h"
#include "show/version.h"
#include "player_icon.h"
#include "video/timeline.h"

namespace {
// The name the desktop knows the player by: its desktop entry's, and the
// window's class (X11) or application ID (Wayland).
constexpr const char* APP_ID = "org.papermoons.PaperMoons";

constexpr int MAX_RUNS = 32;  // rectangles sent to the display at a time
// The event the show thread pushes; the player's only event of its own.
constexpr std::uint32_t SHOW_EVENT = SDL_USEREVENT;

// The largest 4:3 rectangle that fits the output, centred.
SDL_Rect picture_rect(int width, int height) {
    const PictureRect r = letterbox(width, height);
    return {r.x, r.y, r.w, r.h};
}

// The largest whole multiple of 320x240 that fits within 90% of the
// display's usable area, at least 1.
int first_scale(int display) {
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(display, &usable) != 0) return 1;
    return first_window_scale(usable.w, usable.h);
}

// Some device a GPU driver can render with: a DRM node or a proprietary
// driver's. Without one, OpenGL is Mesa's software rasteriser (or indirect
// rendering over the X connection), which costs far more than enlarging on
// the CPU.
bool gpu_device_present() {
    for (const char* path : {"/dev/dri/renderD128", "/dev/dri/card0", "/dev/dri/card1", "/dev/nvidia0"})
        if (access(path, R_OK | W_OK) == 0) return true;
    return false;
}

// The renderer runs on the CPU: SDL's software renderer, or OpenGL by a
// software rasteriser.
bool renderer_is_software(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || (info.flags & SDL_RENDERER_SOFTWARE) != 0) return true;
    if (SDL_strstr(info.name, "opengl") != info.name) return false;
    using GetString = const unsigned char* (*)(unsigned);
    const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = get_string != nullptr ? get_string(0x1F01 /* GL_RENDERER */) : nullptr;
    if (name == nullptr) return false;
    const char* text = reinterpret_cast<const char*>(name);
    for (const char* soft = "llvmpipe\0softpipe\0Software Rasterizer\0swrast\0"; *soft != '\0';
         soft += std::strlen(soft) + 1)
        if (SDL_strstr(text, soft) != nullptr) return true;
    return false;
}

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
    ~Window() {
        std::free(converted_);
        destroy_renderer();
        if (window_ != nullptr) SDL_DestroyWindow(window_);
    }

    // A window of the player's own on display (from 0), with its icon,
    // shown once the show switches its display on.
    bool open(bool fullscreen, int display) {
        const int n = first_scale(display);
        const int centred = static_cast<int>(SDL_WINDOWPOS_CENTERED_MASK | static_cast<unsigned>(display));
        window_ = SDL_CreateWindow("Paper Moons", centred, centred, MONITOR_WIDTH * n, MONITOR_HEIGHT * n,
                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                                       (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
        if (window_ == nullptr) return false;
        if (fullscreen) SDL_ShowCursor(SDL_DISABLE);
        set_icon();
        // A renderer named in SDL_RENDER_DRIVER is used as it is.
        const char* chosen = std::getenv("SDL_RENDER_DRIVER");
        const bool forced = chosen != nullptr && *chosen != '\0';
        if (forced || gpu_device_present()) {
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
            if (renderer_ == nullptr && forced) renderer_ = SDL_CreateRenderer(window_, -1, 0);
            if (renderer_ != nullptr && !forced && renderer_is_software(renderer_)) destroy_renderer();
            if (renderer_ != nullptr) return make_frame_texture();
        }
        return open_surface();
    }

    // Another program's X window, drawn into at whatever size it has, on
    // the CPU: it is neither shown nor hidden, and outlives the player.
    // An ID that names no window gives X errors, which are counted.
    bool adopt(unsigned long id) {
        adopted_ = true;
        note_x_errors(true);
        window_ = SDL_CreateWindowFrom(reinterpret_cast<const void*>(id));
        if (window_ == nullptr || x_errors_noted() != 0) return false;
        note_x_errors(false);
        // As for a window of its own: 15 bits of colour or more.
        const Uint32 format = SDL_GetWindowPixelFormat(window_);
        if (format == SDL_PIXELFORMAT_UNKNOWN || SDL_ISPIXELFORMAT_INDEXED(format) || SDL_BITSPERPIXEL(format) < 15) {
            SDL_SetError("the display has too few colours (15 bits or more are needed)");
            return false;
        }
        x11_follow_window(window_);
        return open_surface();
    }

    SDL_Window* handle() const { return window_; }
    bool fullscreen() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0; }

    void toggle_fullscreen() {
        const bool full = fullscreen();
        if (SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) == 0)
            SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
    }

    // Where the window point x, y (as mouse events give it) falls on the
    // 320x200 picture, in its pixels; false without a picture.
    bool picture_point(int x, int y, double& px, double& py) const {
        int window_w = 0, window_h = 0, w = 0, h = 0;
        SDL_GetWindowSize(window_, &window_w, &window_h);
        if (renderer_ != nullptr) {
            if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0) return false;
        } else {
            w = surface_w_;
            h = surface_h_;
        }
        if (window_w <= 0 || window_h <= 0 || w <= 0 || h <= 0) return false;
        const SDL_Rect rect = picture_rect(w, h);
        px = (static_cast<double>(x) * w / window_w - rect.x) * SCREEN_WIDTH / rect.w;
        py = (static_cast<double>(y) * h / window_h - rect.y) * SCREEN_HEIGHT / rect.h;
        return true;
    }

    // The window appears (the show has switched its display on); it goes
    // when the player ends.
    void show() {
        if (!adopted_) SDL_ShowWindow(window_);
        whole_ = true;
    }

    // The window's contents were lost or its size changed: draw all of it.
    void invalidate() { whole_ = true; }

    // The textures are gone with the renderer's device; make them anew.
    void device_reset() {
        if (renderer_ == nullptr) return;
        destroy_textures();
        make_frame_texture();
    }

    void present(const std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]) {
        // A minimised window is not drawn: some drivers block a vsynced
        // present until it is shown again.
        if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0) return;
        if (renderer_ != nullptr)
            present_by_gpu(pixels);
        else
            present_by_cpu(pixels);
    }

private:
    void present_by_gpu(const std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]) {
        int width = 0;
        int height = 0;
        if (frame_ == nullptr || SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) return;
        const SDL_Rect rect = picture_rect(width, height);
        SDL_UpdateTexture(frame_, nullptr, pixels, SCREEN_WIDTH * 4);
        SDL_Texture* shown = frame_;
        if (prepare_prescaled(rect) && SDL_SetRenderTarget(renderer_, prescaled_) == 0) {
            SDL_RenderCopy(renderer_, frame_, nullptr, nullptr);
            SDL_SetRenderTarget(renderer_, nullptr);
            shown = prescaled_;
        }
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, shown, nullptr, &rect);
        SDL_RenderPresent(renderer_);
    }

    void present_by_cpu(const std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]) {
        // The surface is made anew after a resize.
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return;
        if (surface != surface_ || surface->w != surface_w_ || surface->h != surface_h_) whole_ = true;
        surface_ = surface;
        surface_w_ = surface->w;
        surface_h_ = surface->h;
        const SDL_Rect rect = picture_rect(surface->w, surface->h);
        // 32-bit xRGB is drawn into directly; any other layout (16 bits at
        // depth 15 or 16) is drawn into a picture of the letterbox's size
        // and its changed rows converted into place.
        const Uint32 format = surface->format->format;
        const bool direct = format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
        // A window's surface needs no locking.
        std::uint8_t* const at = static_cast<std::uint8_t*>(surface->pixels) + rect.y * surface->pitch +
                                 rect.x * surface->format->BytesPerPixel;
        int pitch = surface->pitch / 4;
        std::uint32_t* out = reinterpret_cast<std::uint32_t*>(at);
        if (!direct) {
            const std::size_t size = static_cast<std::size_t>(rect.w) * static_cast<std::size_t>(rect.h);
            if (size != converted_size_) {
                std::free(converted_);
                converted_ = static_cast<std::uint32_t*>(std::calloc(size, sizeof *converted_));
                converted_size_ = converted_ != nullptr ? size : 0;
                if (converted_ == nullptr) return;
            }
            out = converted_;
            pitch = rect.w;
        }
        const bool whole = whole_;
        whole_ = false;
        if (whole) {
            // Black bars, then all of the picture.
            enlarger_.forget();
            const SDL_Rect bars[2] = {
                rect.x > 0 ? SDL_Rect{0, 0, rect.x, surface->h} : SDL_Rect{0, 0, surface->w, rect.y},
                rect.x > 0 ? SDL_Rect{rect.x + rect.w, 0, surface->w - rect.x - rect.w, surface->h}
                           : SDL_Rect{0, rect.y + rect.h, surface->w, surface->h - rect.y - rect.h}};
            // Black: no colour bits, every alpha bit (opaque).
            SDL_FillRects(surface, bars, 2, surface->format->Amask);
        }
        // Only the rows that changed go to the display, in at most
        // MAX_RUNS runs of rows (the last run reaches to the last row).
        const std::vector<RowSpan>& drawn =
            enlarger_.draw(pixels, SCREEN_WIDTH, SCREEN_HEIGHT, out, pitch, rect.w, rect.h);
        SDL_Rect changed[MAX_RUNS];
        int runs = 0;
        if (whole) changed[runs++] = {0, 0, surface->w, surface->h};
        for (const RowSpan& r : drawn) {
            if (!whole && runs < MAX_RUNS) changed[runs++] = {rect.x, rect.y + r.first, rect.w, 0};
            if (!whole) changed[runs - 1].h = rect.y + r.end - changed[runs - 1].y;
            if (!direct)
                SDL_ConvertPixels(rect.w, r.end - r.first, SDL_PIXELFORMAT_ARGB8888, out + r.first * pitch, pitch * 4,
                                  format, at + r.first * surface->pitch, surface->pitch);
        }
        if (runs > 0) SDL_UpdateWindowSurfaceRects(window_, changed, runs);
    }

    // The window's pixels go to the display as they are (shared memory on
    // X11), with no renderer or OpenGL context behind them.
    bool open_surface() {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        return SDL_GetWindowSurface(window_) != nullptr;
    }

    // The project's icon, a square of the title fire made from the show at
    // build time: 16 colours, two pixels a byte.
    void set_icon() {
        static std::uint32_t icon[ICON_SIZE * ICON_SIZE];
        for (int i = 0; i < ICON_SIZE * ICON_SIZE; ++i) {
            const unsigned char* c = ICON_PALETTE[(ICON_PIXELS[i / 2] >> (i % 2 != 0 ? 0 : 4)) & 15];
            icon[i] = 0xFF000000u | std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
        }
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(icon, ICON_SIZE, ICON_SIZE, 32, ICON_SIZE * 4,
                                                                  SDL_PIXELFORMAT_ARGB8888);
        if (surface == nullptr) return;
        SDL_SetWindowIcon(window_, surface);
        SDL_FreeSurface(surface);
    }

    void destroy_textures() {
        if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
        if (frame_ != nullptr) SDL_DestroyTexture(frame_);
        prescaled_ = frame_ = nullptr;
        prescaled_w_ = prescaled_h_ = 0;
    }

    void destroy_renderer() {
        destroy_textures();
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
    }

    // Textures without alpha are drawn without blending; the scale quality
    // is that of the hint when the texture is made.
    bool make_frame_texture() {
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        frame_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, SCREEN_WIDTH,
                                   SCREEN_HEIGHT);
        return frame_ != nullptr;
    }

    // The smallest whole-number enlargement at least as large as the
    // letterbox on both axes. Without render targets the frame is drawn
    // straight into the letterbox, nearest.
    bool prepare_prescaled(const SDL_Rect& rect) {
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(renderer_, &info) != 0) return false;
        int w = SCREEN_WIDTH * ((rect.w + SCREEN_WIDTH - 1) / SCREEN_WIDTH);
        int h = SCREEN_HEIGHT * ((rect.h + SCREEN_HEIGHT - 1) / SCREEN_HEIGHT);
        if (info.max_texture_width > 0) w = std::min(w, info.max_texture_width / SCREEN_WIDTH * SCREEN_WIDTH);
        if (info.max_texture_height > 0) h = std::min(h, info.max_texture_height / SCREEN_HEIGHT * SCREEN_HEIGHT);
        if (w <= 0 || h <= 0) return false;
        // Made once for each size; a renderer without render targets
        // fails to make it.
        if (w == prescaled_w_ && h == prescaled_h_) return prescaled_ != nullptr;
        if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
        prescaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, w, h);
        prescaled_w_ = w;
        prescaled_h_ = h;
        return prescaled_ != nullptr;
    }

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

int fail(const char* reason, const char* detail) {
    std::fprintf(stderr,
                 "papermoons: cannot open a window (%s%s); to render the show without a display, use "
                 "papermoons-capture, e.g. papermoons-capture show.mp4\n",
                 reason, detail);
    return 1;
}

std::uint32_t pixels[PIXEL_BUFFER_BYTES];
std::uint32_t composed[PIXEL_BUFFER_BYTES];  // the frame with the timeline bar over it

// What the command line asks for.
struct Options {
    bool fullscreen = false;
    bool loop = false;
    bool adopt = false;           // draw into another program's window
    unsigned long window_id = 0;  // that window; 0 for the root window
    bool compo = false;           // fullscreen on black, the show started by a key, played once
    int display = 0;              // the display to open on, from 1; 0 for the first
    std::int64_t start_frame = 1;
};

using Clock = std::chrono::steady_clock;
// The bar stays this long after the pointer last moved or a key moved the show.
constexpr auto BAR_SHOWN = std::chrono::milliseconds(2500);

// Runs the window until the show ends or is ended; returns the exit status.
// With loop the show plays again and again, and the window stays up
// between two runs. In another program's window no key does anything; in
// compo mode the window waits on black for Space or Enter, and after the
// show for Esc or Q.
int run(Window& window, const Options& options, int x11_fd) {
    const bool loop = options.loop || options.adopt;
    const bool controls = !options.adopt && !options.compo;
    std::uint64_t frame_number = 0;
    ShowState state;
    // The window appears when the show switches its display on, so a show
    // that cannot start leaves nothing on the screen.
    bool visible = false;
    bool dirty = true;
    bool started = !options.compo;
    bool finished = false;  // compo: the show has ended, the screen black
    Clock::time_point bar_until{};
    bool dragging = false;
    bool have_pointer = false;
    int pointer_x = 0, pointer_y = 0;
    // What the bar showed when last drawn, so that it is drawn again when
    // that changes.
    bool bar_drawn = false;
    std::int64_t bar_frame = 0;
    if (options.compo) {
        for (auto& p : pixels) p = 0xFF000000u;
        window.show();
        visible = true;
    } else {
        start_show_thread(SHOW_EVENT, loop, x11_fd, options.start_frame);
    }
    const auto seek = [&](std::int64_t frame) {
        show_seek(frame);
        // Until the show says so, further keys count from here.
        state.frame = state.frame_last = frame;
        state.origin = Clock::now() - std::chrono::microseconds(frame * 1000000 / TIMELINE_FRAMES_PER_SECOND);
        bar_until = Clock::now() + BAR_SHOWN;
    };
    const auto seek_to_point = [&](int x, int y) {
        double px = 0, py = 0;
        if (!window.picture_point(x, y, px, py)) return false;
        const std::int64_t frame = timeline_bar_frame_at(px, py);
        if (frame == 0 && !dragging) return false;
        if (frame != 0) seek(frame);
        return true;
    };
    for (;;) {
        SDL_Event event;
        bool any = wait_for_event(event, 50);
        while (any) {
            if (event.type == SDL_QUIT) return 0;
            if (event.type == SHOW_EVENT) {
                state = take_show_state(frame_number, pixels);
                if (state.ended && !state.failure.empty()) {
                    std::fprintf(stderr, "papermoons: %s\n", state.failure.c_str());
                    return 1;
                }
                if (state.ended && !options.compo) return 0;
                if (state.ended) {
                    // Ends on black until Esc or Q.
                    finished = true;
                    for (auto& p : pixels) p = 0xFF000000u;
                    dirty = true;
                } else {
                    if (state.frame_number != frame_number) dirty = true;
                    frame_number = state.frame_number;
                    if (state.display_on != visible && (state.display_on || !loop) && !options.compo) {
                        visible = state.display_on;
                        if (visible) window.show();
                        dirty = visible;
                    }
                }
            } else if (event.type == SDL_WINDOWEVENT) {
                const auto what = event.window.event;
                if (what == SDL_WINDOWEVENT_EXPOSED || what == SDL_WINDOWEVENT_SIZE_CHANGED ||
                    what == SDL_WINDOWEVENT_RESTORED) {
                    window.invalidate();
                    dirty = true;
                }
            } else if (event.type == SDL_KEYDOWN && event.key.repeat == 0) {
                // Alt+Enter and F11 switch fullscreen on and off; Esc leaves
                // it, and Esc or Q close the window.
                const SDL_Keycode key = event.key.keysym.sym;
                const bool enter = key == SDLK_RETURN || key == SDLK_KP_ENTER;
                const bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
                const std::int64_t now_frame = frame_on_show(state, Clock::now());
                if (key == SDLK_F11 || (enter && alt) || (key == SDLK_ESCAPE && window.fullscreen() && !options.compo))
                    window.toggle_fullscreen();
                else if (key == SDLK_ESCAPE || key == SDLK_q)
                    return 0;
                else if (!started && !finished && (enter || key == SDLK_SPACE)) {
                    started = true;
                    start_show_thread(SHOW_EVENT, false, x11_fd, options.start_frame);
                } else if (controls && (state.frame != 0 || key == SDLK_SPACE || key == SDLK_k)) {
                    // Pause and seek, as video players do; a seek counts
                    // from the frame on show, so it waits for the first.
                    if (key == SDLK_SPACE || key == SDLK_k) {
                        show_pause(!state.paused);
                        state.paused = !state.paused;
                        bar_until = Clock::now() + BAR_SHOWN;
                        dirty = true;
                    } else if (key == SDLK_LEFT || key == SDLK_RIGHT || key == SDLK_j || key == SDLK_l) {
                        const int seconds = key == SDLK_LEFT ? -5 : key == SDLK_RIGHT ? 5 : key == SDLK_j ? -10 : 10;
                        seek(frame_moved_by(now_frame, seconds));
                    } else if (key == SDLK_HOME) {
                        seek(1);
                    } else if (key == SDLK_END) {
                        seek(CLOSING_PAGE_FRAME);
                    } else if (key >= SDLK_0 && key <= SDLK_9) {
                        seek(tenth_frame(static_cast<int>(key - SDLK_0)));
                    } else if (key >= SDLK_KP_1 && key <= SDLK_KP_0) {
                        seek(tenth_frame(key == SDLK_KP_0 ? 0 : static_cast<int>(key - SDLK_KP_1) + 1));
                    }
                }
            } else if (controls && event.type == SDL_MOUSEMOTION) {
                // The first position is where the pointer was when the
                // window came under it: only a move from there counts.
                const bool moved = have_pointer && (event.motion.x != pointer_x || event.motion.y != pointer_y);
                have_pointer = true;
                pointer_x = event.motion.x;
                pointer_y = event.motion.y;
                if (moved) bar_until = Clock::now() + BAR_SHOWN;
                if (dragging && state.frame != 0) seek_to_point(event.motion.x, event.motion.y);
            } else if (controls && event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
                bar_until = Clock::now() + BAR_SHOWN;
                dragging = state.frame != 0 && seek_to_point(event.button.x, event.button.y);
            } else if (event.type == SDL_MOUSEBUTTONUP && event.button.button == SDL_BUTTON_LEFT) {
                dragging = false;
            } else if (event.type == SDL_RENDER_DEVICE_RESET) {
                window.device_reset();
                dirty = true;
            } else if (event.type == SDL_RENDER_TARGETS_RESET) {
                dirty = true;
            }
            any = wait_for_event(event, 0);
        }
        if (received_signal() != 0) return 128 + received_signal();
        // The bar: while paused, and for a while after the pointer moved
        // or a key moved the show; the cursor in fullscreen with it.
        const Clock::time_point now = Clock::now();
        const bool bar = controls && visible && state.frame != 0 && (state.paused || dragging || now < bar_until);
        const std::int64_t shown_frame = bar ? frame_on_show(state, now) : 0;
        if (bar != bar_drawn || (bar && (shown_frame - 1) / 70 != (bar_frame - 1) / 70)) dirty = true;
        if (dirty && visible) {
            if (window.fullscreen() && controls) SDL_ShowCursor(bar ? SDL_ENABLE : SDL_DISABLE);
            if (bar) {
                std::memcpy(composed, pixels, sizeof composed);
                draw_timeline_bar(composed, shown_frame, state.paused);
                window.present(composed);
            } else {
                window.present(pixels);
            }
            bar_drawn = bar;
            bar_frame = shown_frame;
        }
        dirty = false;
    }
}

constexpr const char* HELP =
    "Usage: papermoons [--fullscreen | --compo] [--loop] [--start T] [--display N]\n"
    "       papermoons --root | --window-id ID\n"
    "Plays Paper Moons, a self-running VGA intro, in a window.\n"
    "  --fullscreen    start in fullscreen\n"
    "  --loop          play the show again and again, until closed\n"
    "  --start T       start at show time T: seconds (12.5), MM:SS, HH:MM:SS,\n"
    "                  or with units: 90s, 1500ms, 1m30s\n"
    "  --compo         for presenting: fullscreen on black until Space or Enter,\n"
    "                  the show once, then black until Esc or Q\n"
    "  --display N     open on display N (1 is the first), also for fullscreen\n"
    "  --root          as a screensaver: draw into the window named by\n"
    "                  XSCREENSAVER_WINDOW, or else the root window, and loop\n"
    "  --window-id ID  draw into the X window ID (decimal, or hexadecimal after 0x)\n"
    "                  and loop\n"
    "  --help, --version  this help; the version and licence\n"
    "Options may also begin with one dash (-root, -window-id ID).\n"
    "Keys: Space or K pause and resume; Left and Right go back and on 5 seconds,\n"
    "J and L 10 seconds; Home the start, End the closing page, 0 to 9 that tenth\n"
    "of the show; moving the mouse shows the timeline bar, a click or drag on it\n"
    "seeks. Alt+Enter or F11 fullscreen on and off; Esc leaves fullscreen or\n"
    "closes the window; Q closes it. As a screensaver no key does anything.\n"
    "Exit status: 0 the show ended or was closed, 1 no display or lost it,\n"
    "2 bad command line, 130 SIGINT, 143 SIGTERM. More in man papermoons.\n";

constexpr const char* VERSION =
    "papermoons " PM_VERSION "\n" PM_COPYRIGHT_LINES;

// Writes a text to standard output; the exit status.
int print(const char* text) {
    const std::size_t size = std::strlen(text);
    if (write(STDOUT_FILENO, text, size) == static_cast<ssize_t>(size)) return 0;
    std::fprintf(stderr, "papermoons: cannot write to %s\n", "standard output");
    return 1;
}

// One line about a bad command line, with the argument's control
// characters escaped; status 2.
int usage_error(const char* what, const char* argument) {
    std::fprintf(stderr, "papermoons: %s '", what);
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(argument); *c != 0; ++c)
        std::fprintf(stderr, *c < 0x20 || *c == 0x7f ? "\\x%02x" : "%c", *c);
    std::fprintf(stderr, "' (%s --help lists the options)\n", "papermoons");
    return 2;
}

// An X window ID as X programs write it: decimal, or hexadecimal after 0x;
// 0 for anything else. IDs have 29 bits.
unsigned long parse_window_id(const char* text) {
    const bool hex = text[0] == '0' && (text[1] | 0x20) == 'x';
    const unsigned long base = hex ? 16 : 10;
    const char* c = hex ? text + 2 : text;
    unsigned long id = 0;
    do {
        const char lower = static_cast<char>(*c | 0x20);  // digits keep their codes
        const unsigned long digit = *c >= '0' && *c <= '9'        ? static_cast<unsigned long>(*c - '0')
                                    : lower >= 'a' && lower <= 'f' ? static_cast<unsigned long>(lower - 'a' + 10)
                                                                   : 16;
        if (digit >= base) return 0;
        id = id * base + digit;
        if (id >= 1ul << 29) return 0;
    } while (*++c != '\0');
    return id;
}

// Reads the command line into options; returns the exit status when the
// program is to end at once (after --help, --version or a mistake), or -1.
// Options take one or two dashes, as screensavers' programs do.
int parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* name = arg[0] == '-' && arg[1] == '-' ? arg + 1 : arg;
        const char* value = nullptr;
        if (std::strcmp(name, "-help") == 0) return print(HELP);
        if (std::strcmp(name, "-version") == 0) return print(VERSION);
        if (std::strcmp(name, "-fullscreen") == 0) {
            options.fullscreen = true;
        } else if (std::strcmp(name, "-loop") == 0) {
            options.loop = true;
        } else if (std::strcmp(name, "-root") == 0) {
            options.adopt = true;
        } else if (std::strcmp(name, "-compo") == 0) {
            options.compo = true;
        } else if (std::strcmp(name, "-start") == 0) {
            value = argv[++i];
            if (value == nullptr) return usage_error("no show time after", arg);
            const auto us = parse_show_time(value);
            if (!us) return usage_error("not a show time:", value);
            if (*us * TIMELINE_FRAMES_PER_SECOND / 1000000 >= SHOW_FRAMES)
                return usage_error("the show is over by then:", value);
            options.start_frame = frame_at_time(*us);
        } else if (std::strcmp(name, "-display") == 0) {
            value = argv[++i];
            if (value == nullptr) return usage_error("no display number after", arg);
            char* end = nullptr;
            const long n = std::strtol(value, &end, 10);
            if (*value < '1' || *value > '9' || *end != '\0' || n > 99) return usage_error("not a display number:", value);
            options.display = static_cast<int>(n);
        } else if (std::strcmp(name, "-window-id") == 0) {
            value = argv[++i];
            if (value == nullptr) return usage_error("no window ID after", arg);
            options.window_id = parse_window_id(value);
            if (options.window_id == 0) return usage_error("not a window ID:", value);
            options.adopt = true;
        } else {
            return usage_error(arg[0] == '-' ? "unknown option" : "unexpected argument", arg);
        }
    }
    // Like every screensaver, --root draws into the window the screensaver
    // names, where it names one.
    const char* named = std::getenv("XSCREENSAVER_WINDOW");
    if (options.adopt && options.window_id == 0 && named != nullptr && *named != '\0') {
        options.window_id = parse_window_id(named);
        if (options.window_id == 0) return usage_error("XSCREENSAVER_WINDOW is not a window ID:", named);
    }
    return -1;
}

// A Wayland compositor may be listening: the socket named by WAYLAND_DISPLAY
// exists (or WAYLAND_SOCKET hands one over). Without one, its library would
// print a complaint of its own when there is no display at all.
bool wayland_session() {
    if (std::getenv("WAYLAND_SOCKET") != nullptr) return true;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0') return false;
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (name[0] != '/' && (dir == nullptr || *dir != '/')) return false;
    // The socket's path: the name, or the runtime folder, a slash and it.
    const char* folder = name[0] == '/' ? "" : dir;
    const std::size_t folder_size = std::strlen(folder);
    const std::size_t name_size = std::strlen(name);
    char path[4096];
    if (folder_size + name_size + 2 > sizeof path) return false;
    std::memcpy(path, folder, folder_size);
    path[folder_size] = '/';
    std::memcpy(path + folder_size + (folder_size > 0), name, name_size + 1);
    return access(path, F_OK) == 0;
}
}  // namespace

int main(int argc, char** argv) {
    // No connection the player opens lands on a closed standard descriptor,
    // where library messages on stderr could corrupt it.
    fill_standard_descriptors(false);
    Options options;
    if (const int status = parse_options(argc, argv, options); status >= 0) return status;
    // Our own handlers only raise a flag, so the exit status tells SIGINT
    // from SIGTERM; SDL would turn both into a plain quit event. A
    // screensaver's program ends by the signal itself, without a word.
    install_signal_handlers();
    if (options.adopt) end_by_the_signal_itself();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Only drivers that show a picture: SDL would otherwise fall back to an
    // offscreen one. Another program's window is an X window.
    SDL_SetHint(SDL_HINT_VIDEODRIVER,
                options.adopt ? "x11" : wayland_session() ? "x11,wayland,KMSDRM" : "x11,KMSDRM");
    // SDL takes the window's class (and Wayland application ID) from here;
    // a class set by the user is kept. On a 15- or 16-bit X display SDL
    // would pick a DirectColor visual, whose colour ramp it fills so that
    // black shows as dark purple; TrueColor shows the pixels as they are.
    setenv("SDL_VIDEO_X11_WMCLASS", APP_ID, 0);
    setenv("SDL_VIDEO_X11_NODIRECTCOLOR", "1", 0);

    if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("no display found: ", SDL_GetError());
    const char* driver = SDL_GetCurrentVideoDriver();
    watch_the_display(driver);
    if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        fail("no display found: SDL offers only the video driver ", driver == nullptr ? "(none)" : driver);
        SDL_Quit();
        return 1;
    }
    if (options.display > SDL_GetNumVideoDisplays()) {
        std::fprintf(stderr, "papermoons: no display %d: there %s %d\n", options.display,
                     SDL_GetNumVideoDisplays() == 1 ? "is" : "are", SDL_GetNumVideoDisplays());
        SDL_Quit();
        return 2;
    }
    int status = 1;
    {
        Window window;
        const unsigned long id = !options.adopt || options.window_id != 0 ? options.window_id : x11_root_window();
        if (options.adopt && !window.adopt(id)) {
            // Tidying up a window that is not there would only meet more
            // X errors; there is nothing else to tidy.
            std::fprintf(stderr, "papermoons: cannot draw into the window %#lx: %s\n", id,
                         x_errors_noted() != 0 ? "no such window" : SDL_GetError());
            _exit(1);
        } else if (!options.adopt &&
                   !window.open(options.fullscreen || options.compo, std::max(options.display - 1, 0))) {
            status = fail("", SDL_GetError());
        } else {
            SDL_StopTextInput();
            status = run(window, options, x11_connection(window.handle()));
            end_show_thread();
        }
    }
    SDL_Quit();
    if (received_signal() != 0) end_on_signal(received_signal());
    return status;
}
