// The window player: the main thread owns the window and presents the newest
// frame of the show, which runs on its own thread (show_thread.cpp).
#include <SDL.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/desktop/enlarge.h"
#include "platform/sdl/process.h"
#include "platform/sdl/show_thread.h"

namespace {
constexpr int MONITOR_WIDTH = 320;  // 320x200 shown on a 4:3 monitor
constexpr int MONITOR_HEIGHT = 240;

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
    if (SDL_strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned);
    const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = get_string != nullptr ? get_string(0x1F01 /* GL_RENDERER */) : nullptr;
    if (name == nullptr) return false;
    const char* text = reinterpret_cast<const char*>(name);
    for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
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
        destroy_renderer();
        if (window_ != nullptr) SDL_DestroyWindow(window_);
    }

    bool open() {
        const int n = first_scale();
        window_ =
            SDL_CreateWindow("Paper Moons", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, MONITOR_WIDTH * n,
                             MONITOR_HEIGHT * n, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (window_ == nullptr) return false;
        // A renderer named in SDL_RENDER_DRIVER is used as it is.
        const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
        const bool forced = chosen != nullptr && *chosen != '\0';
        if (forced || gpu_device_present()) {
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
            if (renderer_ == nullptr && forced) renderer_ = SDL_CreateRenderer(window_, -1, 0);
            if (renderer_ != nullptr && !forced && renderer_is_software(renderer_)) destroy_renderer();
            if (renderer_ != nullptr) return make_frame_texture();
        }
        // The window's pixels go to the display as they are (shared memory
        // on X11), with no renderer or OpenGL context behind them.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        return SDL_GetWindowSurface(window_) != nullptr;
    }

    void toggle_fullscreen() {
        const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
        if (SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) == 0)
            SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
    }

    void set_visible(bool on) {
        on ? SDL_ShowWindow(window_) : SDL_HideWindow(window_);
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

    void present_by_cpu(const std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]) {
        // The surface is made anew after a resize.
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return;
        if (surface != surface_ || surface->w != surface_w_ || surface->h != surface_h_) whole_ = true;
        surface_ = surface;
        surface_w_ = surface->w;
        surface_h_ = surface->h;
        const SDL_Rect rect = letterbox(surface->w, surface->h);
        // 32-bit xRGB is drawn into directly; any other layout through a
        // buffer and SDL's conversion.
        const Uint32 format = surface->format->format;
        const bool direct = format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
        int pitch = surface->pitch / 4;
        std::uint32_t* out = nullptr;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        if (direct) {
            out = static_cast<std::uint32_t*>(surface->pixels);
        } else {
            converted_.resize(static_cast<std::size_t>(surface->w * surface->h));
            out = converted_.data();
            pitch = surface->w;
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
            SDL_FillRects(surface, bars, 2, SDL_MapRGB(surface->format, 0, 0, 0));
        }
        // Only the rows that changed go to the display.
        const std::vector<RowSpan>& drawn = enlarger_.draw(
            pixels, SCREEN_WIDTH, SCREEN_HEIGHT, out + std::ptrdiff_t{rect.y} * pitch + rect.x, pitch, rect.w, rect.h);
        changed_.clear();
        if (whole)
            changed_.push_back({0, 0, surface->w, surface->h});
        else
            for (const RowSpan& r : drawn) changed_.push_back({rect.x, rect.y + r.first, rect.w, r.end - r.first});
        if (!direct)
            for (const SDL_Rect& r : changed_)
                SDL_ConvertPixels(
                    r.w, r.h, SDL_PIXELFORMAT_ARGB8888, out + std::ptrdiff_t{r.y} * pitch + r.x, pitch * 4, format,
                    static_cast<std::uint8_t*>(surface->pixels) + r.y * surface->pitch + r.x * 4, surface->pitch);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        if (!changed_.empty())
            SDL_UpdateWindowSurfaceRects(window_, changed_.data(), static_cast<int>(changed_.size()));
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
    // The CPU path: the surface drawn into and whether all of it must be
    // drawn (new, resized or exposed), the rows changed by a present.
    SDL_Surface* surface_ = nullptr;
    int surface_w_ = 0;
    int surface_h_ = 0;
    bool whole_ = true;
    Enlarger enlarger_;
    std::vector<SDL_Rect> changed_;
    std::vector<std::uint32_t> converted_;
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
                    what == SDL_WINDOWEVENT_RESTORED) {
                    window.invalidate();
                    dirty = true;
                }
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
        if (received_signal() != 0) return 128 + received_signal();
        if (dirty && visible) window.present(pixels);
        dirty = false;
    }
}

// A Wayland compositor is listening: the socket named by WAYLAND_DISPLAY
// exists (or WAYLAND_SOCKET hands one over). Without one, its library would
// print a complaint of its own when there is no display at all.
bool wayland_session() {
    if (std::getenv("WAYLAND_SOCKET") != nullptr) return true;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0') return false;
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (name[0] != '/' && (dir == nullptr || *dir != '/')) return false;
    char path[4096];
    if (std::snprintf(path, sizeof path, "%s%s%s", name[0] == '/' ? "" : dir, name[0] == '/' ? "" : "/", name) >=
        static_cast<int>(sizeof path))
        return false;
    struct stat st;
    return stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}
}  // namespace

int main(int, char**) {
    fill_standard_descriptors();
    // Our own handlers only raise a flag, so the exit status tells SIGINT
    // from SIGTERM; SDL would turn both into a plain quit event.
    install_signal_handlers();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Only drivers that show a picture: SDL would otherwise fall back to an
    // offscreen one.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland_session() ? "x11,wayland,KMSDRM" : "x11,KMSDRM");

    if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("no display found: ");
    const char* driver = SDL_GetCurrentVideoDriver();
    watch_the_display(driver);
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
