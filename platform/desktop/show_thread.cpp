#include "platform/desktop/show_thread.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <ratio>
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

// Thrown out of a wait when the main thread has asked the show to end, or
// to go back to a frame the show has passed.
struct ShowQuit {};
struct ShowRestart {};

// Everything the two threads share, and what the show thread keeps to
// itself between frames.
struct ShowThread {
    std::thread thread;
    ShowNotify notify = nullptr;
    bool loop = false;
    std::atomic<bool> notify_armed{true};
    Sleeper sleeper;  // carries the quit request and the controls to sleeping waits

    // Guards the hand-over and the controls.
    std::mutex mutex;
    std::uint32_t mailbox[PIXEL_BUFFER_BYTES];
    ShowState state;
    bool pause_asked = false;
    std::int64_t seek_asked = 0;  // a frame to go to; 0 for none

    // Show thread only: the wall-clock instant of timeline time 0, the
    // frames of the latest hand-over of the timeline (shown or passed
    // over), and the screen and colours of the frame last handed over.
    Clock::time_point origin;
    std::int64_t passed_first = 0;
    std::int64_t passed_last = 0;
    std::int64_t handed_first = 0;  // the frames the mailbox holds, 0 for none
    std::int64_t handed_last = 0;
    std::int64_t target = 0;  // the frame sought, while running ahead; 0 for none
    bool paused = false;
    Clock::time_point paused_at;
    std::int64_t paused_frame = 0;
    bool handed_over = false;
    PixelBuffer last_screen;
    DacColours last_dac;
};
ShowThread show;

void notify() {
    if (!show.notify_armed.exchange(false)) return;
    show.notify();
}

// Puts frame on show now: the clock's origin moves so that it is due now.
void set_clock_at(std::int64_t frame) {
    show.origin = Clock::now() - std::chrono::ceil<Clock::duration>(Units(frame * TIMELINE_UNITS_PER_FRAME));
}

// Tells the main thread where the show is (caller holds the lock).
void publish_place(std::int64_t frame, std::int64_t last) {
    show.state.frame = frame;
    show.state.frame_last = last;
    show.state.paused = show.paused;
    show.state.origin = show.origin;
}

// Takes the main thread's requests; throws ShowRestart for a frame that
// only a new run reaches.
void take_controls() {
    std::int64_t seek = 0;
    bool pause = false;
    {
        std::lock_guard lock(show.mutex);
        seek = show.seek_asked;
        show.seek_asked = 0;
        pause = show.pause_asked;
    }
    bool changed = false;
    if (pause != show.paused) {
        changed = true;
        const Clock::time_point now = Clock::now();
        if (pause) {
            // The frame the wall clock has reached, within those handed over.
            const auto since = std::chrono::duration_cast<Units>(now - show.origin).count();
            show.paused_frame =
                std::clamp<std::int64_t>(since / TIMELINE_UNITS_PER_FRAME, show.handed_first, show.handed_last);
            show.paused_at = now;
        } else {
            set_clock_at(show.paused_frame);
        }
        show.paused = pause;
    }
    if (seek != 0) {
        changed = true;
        seek = std::clamp<std::int64_t>(seek, 1, SHOW_FRAMES);
        if (show.target == 0 && seek >= show.handed_first && seek <= show.handed_last && show.handed_first != 0) {
            // The picture handed over already: only the clock moves.
            set_clock_at(seek);
            show.paused_frame = seek;
        } else if (seek > show.passed_last) {
            show.target = seek;
        } else {
            show.target = seek;
            throw ShowRestart{};
        }
    }
    if (changed) {
        {
            std::lock_guard lock(show.mutex);
            const std::int64_t frame = show.paused ? show.paused_frame : show.handed_first;
            publish_place(frame, show.handed_last);
        }
        notify();
    }
}

// Returns once the wall clock has reached timeline time time_units, at
// once while running ahead to a frame; throws ShowQuit as soon as an end
// is requested.
void wait_until(TimelineUnits time_units) {
    for (;;) {
        if (show.sleeper.stopped()) throw ShowQuit{};
        take_controls();
        if (show.target != 0) return;
        if (show.paused) {
            show.sleeper.sleep_until(Clock::now() + std::chrono::hours(1));
            continue;
        }
        const Clock::time_point at = show.origin + std::chrono::ceil<Clock::duration>(Units(time_units));
        const Clock::time_point now = Clock::now();
        if (now - at > MAX_LAG) {
            show.origin += now - at;
            return;
        }
        // Sleeps to the absolute deadline, so lateness never adds up from one
        // wait to the next.
        if (show.sleeper.sleep_until(at)) return;
    }
}

void run_show() {
    std::string failure;
    try {
        do {
            try {
                show.origin = Clock::now();
                show.handed_over = false;
                show.passed_first = show.passed_last = 0;
                show.handed_first = show.handed_last = 0;
                show_main();
            } catch (const ShowRestart&) {
                continue;  // from the start, running ahead to the target
            }
            if (!show.loop) break;
        } while (!show.sleeper.stopped());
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

void i_show_frames(std::int64_t first, std::int64_t count) {
    // The frames are all alike: handing over the first, when it is due,
    // keeps the newest one on display until the next change.
    wait_until(first * TIMELINE_UNITS_PER_FRAME);
    const std::int64_t last = first + count - 1;
    show.passed_first = first;
    show.passed_last = last;
    std::int64_t frame = first;
    if (show.target != 0) {
        // Running ahead: nothing is shown until the frame sought, which
        // is then on show at once.
        if (last < show.target) return;
        frame = show.target;
        show.target = 0;
        show.handed_over = false;
        if (show.paused) show.paused_frame = frame;
        set_clock_at(frame);
    }
    // A frame like the last one (the retrace after each fade step) need not
    // be drawn again.
    const auto& dac = dac_colours();
    const bool same = show.handed_over &&
                      std::memcmp(show.last_screen.pixels, screen->pixels, sizeof show.last_screen.pixels) == 0 &&
                      std::memcmp(show.last_dac, dac, sizeof show.last_dac) == 0;
    if (same) {
        show.handed_last = last;
        std::lock_guard lock(show.mutex);
        show.state.frame_last = last;
        return;
    }
    show.handed_over = true;
    show.handed_first = frame;
    show.handed_last = last;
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
        publish_place(show.paused ? show.paused_frame : frame, last);
    }
    notify();
}

void i_pace_to(TimelineUnits time_units) { wait_until(time_units); }

std::int64_t frame_on_show(const ShowState& state, std::chrono::steady_clock::time_point now) {
    if (state.paused || state.frame == 0) return state.frame;
    const auto since = std::chrono::duration_cast<Units>(now - state.origin).count();
    return std::clamp<std::int64_t>(since / TIMELINE_UNITS_PER_FRAME, state.frame,
                                    std::max(state.frame, state.frame_last));
}

void start_show_thread(ShowNotify notify_fn, bool loop, std::int64_t first_frame) {
    show.notify = notify_fn;
    show.loop = loop;
    show.notify_armed = true;
    show.sleeper.reset();
    show.paused = false;
    show.target = first_frame > 1 ? std::min(first_frame, SHOW_FRAMES) : 0;
    {
        std::lock_guard lock(show.mutex);
        show.state = ShowState{};
        show.pause_asked = false;
        show.seek_asked = 0;
    }
    show.thread = std::thread(run_show);
}

ShowState take_show_state(std::uint64_t last_frame, std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]) {
    show.notify_armed = true;
    std::lock_guard lock(show.mutex);
    if (show.state.frame_number != last_frame) std::memcpy(pixels, show.mailbox, sizeof show.mailbox);
    return show.state;
}

void show_pause(bool paused) {
    {
        std::lock_guard lock(show.mutex);
        show.pause_asked = paused;
    }
    show.sleeper.wake();
}

void show_seek(std::int64_t frame) {
    {
        std::lock_guard lock(show.mutex);
        show.seek_asked = std::max<std::int64_t>(frame, 1);
    }
    show.sleeper.wake();
}

void stop_show_thread() {
    show.sleeper.stop();
    if (show.thread.joinable()) show.thread.join();
}
