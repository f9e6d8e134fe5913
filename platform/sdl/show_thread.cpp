#include "platform/sdl/show_thread.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <ratio>
#include <string>
#include <thread>

#include "show/show.h"
#include "video/dac.h"
#include "video/platform.h"
#include "video/timeline.h"

namespace {
using Clock = std::chrono::steady_clock;
using Units = std::chrono::duration<std::int64_t, std::ratio<1, TIMELINE_UNITS_PER_SECOND>>;

// A show that has fallen this far behind the wall clock (a machine under
// load, a suspended process) resumes from where it is instead of rushing
// through the frames it missed.
constexpr auto MAX_LAG = std::chrono::milliseconds(100);

// Thrown out of a wait when the main thread has asked the show to end.
struct ShowQuit {};

std::thread show_thread;
std::uint32_t notify_event = 0;
bool loop_show = false;
std::atomic<bool> notify_armed{true};
std::atomic<bool> quit{false};

// Guards everything below it and carries the quit request to sleeping waits.
std::mutex mutex;
std::condition_variable wake;
std::uint32_t mailbox[PIXEL_BUFFER_BYTES];
ShowState state{0, false, false, {}};

// Show thread only: the wall-clock instant of timeline time 0, and the
// screen and colours of the frame last handed over.
Clock::time_point origin;
bool handed_over = false;
PixelBuffer last_screen;
DacColours last_dac;

void notify() {
    if (!notify_armed.exchange(false)) return;
    SDL_Event event{};
    event.type = notify_event;
    SDL_PushEvent(&event);
}

// Returns once the wall clock has reached timeline time time_units; throws
// ShowQuit as soon as an end is requested.
void wait_until(TimelineUnits time_units) {
    if (quit) throw ShowQuit{};
    const Clock::time_point due = origin + std::chrono::ceil<Clock::duration>(Units(time_units));
    const Clock::time_point now = Clock::now();
    if (now - due > MAX_LAG) {
        origin += now - due;
        return;
    }
    // Sleeps to the absolute deadline (a monotonic-clock wait), so lateness
    // never adds up from one wait to the next; a wake-up a fraction of a
    // millisecond late is far below one frame at 70 Hz.
    std::unique_lock lock(mutex);
    if (wake.wait_until(lock, due, [] { return quit.load(); })) throw ShowQuit{};
}

void run_show() {
    std::string failure;
    try {
        do {
            origin = Clock::now();
            show_main();
        } while (loop_show);
    } catch (const ShowQuit&) {
    } catch (const BuffersUnavailable& e) {
        failure = e.what();
    }
    {
        std::lock_guard lock(mutex);
        state.ended = true;
        state.failure = failure;
    }
    notify();
}
}  // namespace

void i_set_display(bool on) {
    {
        std::lock_guard lock(mutex);
        state.display_on = on;
    }
    notify();
}

void i_show_frames(std::int64_t first, std::int64_t) {
    // The frames are all alike: handing over the first, when it is due,
    // keeps the newest one on display until the next change.
    wait_until(first * TIMELINE_UNITS_PER_FRAME);
    // A frame like the last one (the retrace after each fade step) need not
    // be drawn again.
    const auto& dac = dac_colours();
    if (handed_over && std::memcmp(last_screen.pixels, screen->pixels, sizeof last_screen.pixels) == 0 &&
        std::memcmp(last_dac, dac, sizeof last_dac) == 0)
        return;
    handed_over = true;
    std::memcpy(last_screen.pixels, screen->pixels, sizeof last_screen.pixels);
    std::memcpy(last_dac, dac, sizeof last_dac);
    std::uint32_t colours[DAC_ENTRIES];
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        colours[i] = 0xFF000000u | static_cast<std::uint32_t>(dac_to_8bit(dac[i][0])) << 16 |
                     static_cast<std::uint32_t>(dac_to_8bit(dac[i][1])) << 8 | dac_to_8bit(dac[i][2]);
    }
    {
        std::lock_guard lock(mutex);
        for (int i = 0; i < PIXEL_BUFFER_BYTES; ++i) mailbox[i] = colours[screen->pixels[i]];
        ++state.frame_number;
    }
    notify();
}

void i_pace_to(TimelineUnits time_units) { wait_until(time_units); }

void start_show_thread(std::uint32_t event_type, bool loop) {
    notify_event = event_type;
    loop_show = loop;
    show_thread = std::thread(run_show);
}

ShowState take_show_state(std::uint64_t last_frame, std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]) {
    notify_armed = true;
    std::lock_guard lock(mutex);
    if (state.frame_number != last_frame) std::memcpy(pixels, mailbox, sizeof mailbox);
    return state;
}

void stop_show_thread() {
    {
        std::lock_guard lock(mutex);
        quit = true;
    }
    wake.notify_all();
    if (show_thread.joinable()) show_thread.join();
}
