// The window player: the main thread owns the window and presents the newest
// frame of the show, which runs on its own thread (show_thread.cpp).
#include <SDL.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/sdl/show_thread.h"

namespace {
constexpr int MONITOR_WIDTH = 320;  // 320x200 shown on a 4:3 monitor
constexpr int MONITOR_HEIGHT = 240;

volatile std::sig_atomic_t signal_received = 0;

void on_signal(int sig) { signal_received = sig; }

// The largest 4:3 rectangle that fits the output, centred.
SDL_Rect letterbox(int width, int height) {
    SDL_Rect r{0, 0, width, height};
    if (width * MONITOR_HEIGHT > height * MONITOR_WIDTH) {
        r.w = std::max(1, height * MONITOR_WIDTH / MONITOR_HEIGHT);
        r.x = (width - r.w) / 2;
    } else {
        r.h = std::max(1, width * MONITOR_HEIGHT / MONITOR_WIDTH);
        r.y = (height - r.h) / 2;
    }
    return r;
}

// The largest whole multiple of 320x240 that fits within 90% of the
// desktop's usable area, at least 1.
int first_scale() {
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
    const int n = std::min(usable.w * 9 / 10 / MONITOR_WIDTH, usable.h * 9 / 10 / MONITOR_HEIGHT);
    return std::max(1, n);
}

// Window, renderer and textures. The frame is uploaded to a 320x200 texture,
// enlarged by whole numbers into the prescale texture (nearest), and that is
// drawn with linear filtering into the letterbox: crisp pixels at any size,
// each 1.2 times taller than wide.
class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() {
        if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
        if (frame_ != nullptr) SDL_DestroyTexture(frame_);
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
    }

    bool open() {
        const int n = first_scale();
        window_ = SDL_CreateWindow("Paper Moons", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, MONITOR_WIDTH * n,
                                   MONITOR_HEIGHT * n,
                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (window_ == nullptr) return false;
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        return renderer_ != nullptr && make_frame_texture();
    }

    void toggle_fullscreen() {
        const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
        if (SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) == 0)
            SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
    }

    void set_visible(bool on) { on ? SDL_ShowWindow(window_) : SDL_HideWindow(window_); }

    // The textures are gone with the renderer's device; make them anew.
    void device_reset() {
        if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
        if (frame_ != nullptr) SDL_DestroyTexture(frame_);
        prescaled_ = frame_ = nullptr;
        prescaled_w_ = prescaled_h_ = 0;
        make_frame_texture();
    }

    void present(const std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]) {
        // A minimised window is not drawn: some drivers block a vsynced
        // present until it is shown again.
        if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0) return;
        int width = 0;
        int height = 0;
        if (frame_ == nullptr || SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) return;
        const SDL_Rect rect = letterbox(width, height);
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

private:
    bool make_frame_texture() {
        frame_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, SCREEN_WIDTH,
                                   SCREEN_HEIGHT);
        if (frame_ == nullptr) return false;
        SDL_SetTextureScaleMode(frame_, SDL_ScaleModeNearest);
        SDL_SetTextureBlendMode(frame_, SDL_BLENDMODE_NONE);
        return true;
    }

    // The smallest whole-number enlargement at least as large as the
    // letterbox on both axes. Without render targets the frame is drawn
    // straight into the letterbox, nearest.
    bool prepare_prescaled(const SDL_Rect& rect) {
        if (!SDL_RenderTargetSupported(renderer_)) return false;
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(renderer_, &info) != 0) return false;
        int w = SCREEN_WIDTH * ((rect.w + SCREEN_WIDTH - 1) / SCREEN_WIDTH);
        int h = SCREEN_HEIGHT * ((rect.h + SCREEN_HEIGHT - 1) / SCREEN_HEIGHT);
        if (info.max_texture_width > 0) w = std::min(w, info.max_texture_width / SCREEN_WIDTH * SCREEN_WIDTH);
        if (info.max_texture_height > 0) h = std::min(h, info.max_texture_height / SCREEN_HEIGHT * SCREEN_HEIGHT);
        if (w <= 0 || h <= 0) return false;
        if (prescaled_ != nullptr && w == prescaled_w_ && h == prescaled_h_) return true;
        if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
        prescaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
        prescaled_w_ = w;
        prescaled_h_ = h;
        if (prescaled_ == nullptr) return false;
        SDL_SetTextureScaleMode(prescaled_, SDL_ScaleModeLinear);
        SDL_SetTextureBlendMode(prescaled_, SDL_BLENDMODE_NONE);
        return true;
    }

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* frame_ = nullptr;
    SDL_Texture* prescaled_ = nullptr;
    int prescaled_w_ = 0;
    int prescaled_h_ = 0;
};

int fail(const char* reason) {
    std::fprintf(stderr,
                 "papermoons: cannot open a window (%s%s); to render the show without a display, use "
                 "papermoons-capture, e.g. papermoons-capture show.mp4\n",
                 reason, SDL_GetError());
    return 1;
}

bool is_fullscreen_key(const SDL_KeyboardEvent& key) {
    if (key.repeat != 0) return false;
    if (key.keysym.sym == SDLK_F11) return true;
    return (key.keysym.sym == SDLK_RETURN || key.keysym.sym == SDLK_KP_ENTER) && (key.keysym.mod & KMOD_ALT) != 0;
}

std::uint32_t pixels[PIXEL_BUFFER_BYTES];

// Runs the window until the show ends or is ended; returns the exit status.
int run(Window& window, std::uint32_t show_event) {
    std::uint64_t frame_number = 0;
    // The window appears when the show switches its display on, so a show
    // that cannot start leaves nothing on the screen.
    bool visible = false;
    bool dirty = true;
    for (;;) {
        SDL_Event event;
        bool any = SDL_WaitEventTimeout(&event, 50) != 0;
        while (any) {
            if (event.type == SDL_QUIT) return 0;
            if (event.type == show_event) {
                const ShowState state = take_show_state(frame_number, pixels);
                if (state.ended && !state.failure.empty()) {
                    std::fprintf(stderr, "papermoons: %s\n", state.failure.c_str());
                    return 1;
                }
                if (state.ended) return 0;
                if (state.frame_number != frame_number) dirty = true;
                frame_number = state.frame_number;
                if (state.display_on != visible) {
                    visible = state.display_on;
                    window.set_visible(visible);
                    dirty = visible;
                }
            } else if (event.type == SDL_WINDOWEVENT) {
                const auto what = event.window.event;
                if (what == SDL_WINDOWEVENT_EXPOSED || what == SDL_WINDOWEVENT_SIZE_CHANGED ||
                    what == SDL_WINDOWEVENT_RESTORED)
                    dirty = true;
            } else if (event.type == SDL_KEYDOWN && is_fullscreen_key(event.key)) {
                window.toggle_fullscreen();
            } else if (event.type == SDL_RENDER_DEVICE_RESET) {
                window.device_reset();
                dirty = true;
            } else if (event.type == SDL_RENDER_TARGETS_RESET) {
                dirty = true;
            }
            any = SDL_PollEvent(&event) != 0;
        }
        if (signal_received != 0) return 128 + signal_received;
        if (dirty && visible) window.present(pixels);
        dirty = false;
    }
}
}  // namespace

int main(int, char**) {
    // Our own handlers only raise a flag, so the exit status tells SIGINT
    // from SIGTERM; SDL would turn both into a plain quit event.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Only drivers that show a picture: SDL would otherwise fall back to an
    // offscreen one. Wayland is tried only in a Wayland session, so that its
    // library prints no complaint of its own when there is no display at all.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, std::getenv("WAYLAND_DISPLAY") ? "x11,wayland,KMSDRM" : "x11,KMSDRM");

    if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("no display found: ");
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0) {
        SDL_SetError("SDL offers only its %s video driver", driver == nullptr ? "(none)" : driver);
        fail("no display found: ");
        SDL_Quit();
        return 1;
    }
    int status = 1;
    {
        Window window;
        const std::uint32_t show_event = SDL_RegisterEvents(1);
        if (!window.open()) {
            status = fail("");
        } else if (show_event == static_cast<std::uint32_t>(-1)) {
            status = fail("");
        } else {
            SDL_StopTextInput();
            start_show_thread(show_event);
            status = run(window, show_event);
            window.set_visible(false);
            stop_show_thread();
        }
    }
    SDL_Quit();
    return status;
}
