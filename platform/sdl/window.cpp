#include "platform/sdl/window.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/desktop/geometry.h"
#include "platform/sdl/process.h"
#include "player_icon.h"

namespace {

constexpr int MAX_RUNS = 32;  // rectangles sent to the display at a time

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

}  // namespace

Window::~Window() {
    std::free(converted_);
    destroy_renderer();
    if (window_ != nullptr) SDL_DestroyWindow(window_);
}

bool Window::open(bool fullscreen, int display) {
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

bool Window::adopt(unsigned long id) {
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

void Window::toggle_fullscreen() {
    const bool full = fullscreen();
    if (SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) == 0)
        SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
}

bool Window::picture_point(int x, int y, double& px, double& py) const {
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

void Window::show() {
    if (!adopted_) SDL_ShowWindow(window_);
    whole_ = true;
}

void Window::device_reset() {
    if (renderer_ == nullptr) return;
    destroy_textures();
    make_frame_texture();
}

void Window::present(const std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]) {
    // A minimised window is not drawn: some drivers block a vsynced
    // present until it is shown again.
    if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0) return;
    if (renderer_ != nullptr)
        present_by_gpu(pixels);
    else
        present_by_cpu(pixels);
}

void Window::present_by_gpu(const std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]) {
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

void Window::present_by_cpu(const std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]) {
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

bool Window::open_surface() {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_GetWindowSurface(window_) != nullptr;
}

void Window::set_icon() {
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

void Window::destroy_textures() {
    if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
    if (frame_ != nullptr) SDL_DestroyTexture(frame_);
    prescaled_ = frame_ = nullptr;
    prescaled_w_ = prescaled_h_ = 0;
}

void Window::destroy_renderer() {
    destroy_textures();
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
}

bool Window::make_frame_texture() {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    frame_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, SCREEN_WIDTH,
                               SCREEN_HEIGHT);
    return frame_ != nullptr;
}

bool Window::prepare_prescaled(const SDL_Rect& rect) {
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
