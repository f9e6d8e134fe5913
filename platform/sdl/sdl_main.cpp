// The window player on Linux: the main thread owns the window (window.cpp)
// and presents the newest frame of the show, which runs on its own thread
// (show_thread.cpp); its command line is arguments.cpp.
#include <SDL.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/desktop/controls.h"
#include "platform/desktop/timeline_bar.h"
#include "platform/posix/standard_descriptors.h"
#include "platform/sdl/arguments.h"
#include "platform/sdl/process.h"
#include "platform/sdl/show_thread.h"
#include "platform/sdl/wayland.h"
#include "platform/sdl/window.h"
#include "video/timeline.h"

namespace {
// The name the desktop knows the player by: its desktop entry's, and the
// window's class (X11) or application ID (Wayland).
constexpr const char* APP_ID = "org.papermoons.PaperMoons";

// The event the show thread pushes; the player's only event of its own.
constexpr std::uint32_t SHOW_EVENT = SDL_USEREVENT;

int fail(const char* reason, const char* detail) {
    std::fprintf(stderr,
                 "papermoons: cannot open a window (%s%s); to render the show without a display, use "
                 "papermoons-capture, e.g. papermoons-capture show.mp4\n",
                 reason, detail);
    return 1;
}

std::uint32_t pixels[PIXEL_BUFFER_BYTES];
std::uint32_t composed[PIXEL_BUFFER_BYTES];  // the frame with the timeline bar over it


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
