#include "platform/desktop/show_thread.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <ratio>
#include <string>
#include <thread>

#include "platform/desktop/sleeper.h"
#include "show/show.h"
#include "video/dac.h"
#include "video/platform.h"
#include "video/timeline.h"

namespace {
using Clock = Sleeper::Clock;
using Units = std::chrono::duration<std::int64_t, std::ratio<1, TIMELINE_UNITS_PER_SECOND>>;

// A show that has fallen this far behind the wall clock (a machine under
// load, a suspended process) resumes from where it is instead of rushing
// through the frames it missed.
constexpr auto MAX_LAG = std::chrono::milliseconds(100);

// Thrown out of a wait when the main thread has asked the show to end.
struct ShowQuit {};

// Everything the two threads share, and what the show thread keeps to
// itself between frames.
struct ShowThread {
    std::thread thread;
    ShowNotify notify = nullptr;
    bool loop = false;
    std::atomic<bool> notify_armed{true};
    Sleeper sleeper;  // carries the quit request to sleeping waits

    // Guards the hand-over.
    std::mutex mutex;
    std::uint32_t mailbox[PIXEL_BUFFER_BYTES];
    ShowState state{0, false, false, {}};

    // Show thread only: the wall-clock instant of timeline time 0, and the
    // screen and colours of the frame last handed over.
    Clock::time_point origin;
    bool handed_over = false;
    PixelBuffer last_screen;
    DacColours last_dac;
};
ShowThread show;

void notify() {
    if (!show.notify_armed.exchange(false)) return;
    show.notify();
}

// Returns once the wall clock has reached timeline time time_units; throws
// ShowQuit as soon as an end is requested.
void wait_until(TimelineUnits time_units) {
    if (show.sleeper.stopped()) throw ShowQuit{};
    const Clock::time_point due = show.origin + std::chrono::ceil<Clock::duration>(Units(time_units));
    const Clock::time_point now = Clock::now();
    if (now - due > MAX_LAG) {
        show.origin += now - due;
        return;
    }
    // Sleeps to the absolute deadline, so lateness never adds up from one
    // wait to the next.
    if (!show.sleeper.sleep_until(due)) throw ShowQuit{};
}

void run_show() {
    std::string failure;
    try {
        do {
            show.origin = Clock::now();
            show.handed_over = false;
            show_main();
        } while (show.loop && !show.sleeper.stopped());
    } catch (const ShowQuit&) {
    } catch (const BuffersUnavailable& e) {
        failure = e.what();
    }
    {
        std::lock_guard lock(show.mutex);
        show.state.ended = true;
        show.state.failure = failure;
    }
    notify();
}
}  // namespace

void i_set_display(bool on) {
    {
        std::lock_guard lock(show.mutex);
        show.state.display_on = on;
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
    if (show.handed_over && std::memcmp(show.last_screen.pixels, screen->pixels, sizeof show.last_screen.pixels) == 0 &&
        std::memcmp(show.last_dac, dac, sizeof show.last_dac) == 0)
        return;
    show.handed_over = true;
    std::memcpy(show.last_screen.pixels, screen->pixels, sizeof show.last_screen.pixels);
    std::memcpy(show.last_dac, dac, sizeof show.last_dac);
    std::uint32_t colours[DAC_ENTRIES];
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        colours[i] = 0xFF000000u | static_cast<std::uint32_t>(dac_to_8bit(dac[i][0])) << 16 |
                     static_cast<std::uint32_t>(dac_to_8bit(dac[i][1])) << 8 | dac_to_8bit(dac[i][2]);
    }
    {
        std::lock_guard lock(show.mutex);
        for (int i = 0; i < PIXEL_BUFFER_BYTES; ++i) show.mailbox[i] = colours[screen->pixels[i]];
        ++show.state.frame_number;
    }
    notify();
}

void i_pace_to(TimelineUnits time_units) { wait_until(time_units); }

void start_show_thread(ShowNotify notify_fn, bool loop) {
    show.notify = notify_fn;
    show.loop = loop;
    show.notify_armed = true;
    show.sleeper.reset();
    {
        std::lock_guard lock(show.mutex);
        show.state = ShowState{0, false, false, {}};
    }
    show.thread = std::thread(run_show);
}

ShowState take_show_state(std::uint64_t last_frame, std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]) {
    show.notify_armed = true;
    std::lock_guard lock(show.mutex);
    if (show.state.frame_number != last_frame) std::memcpy(pixels, show.mailbox, sizeof show.mailbox);
    return show.state;
}

void stop_show_thread() {
    show.sleeper.stop();
    if (show.thread.joinable()) show.thread.join();
}
