// The desktop players' show thread (platform/desktop/show_thread.h) with a
// show of its own, which stands in for the show driver: a short run of a
// few frames, so that a whole show, and a loop of them, takes moments.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/desktop/show_thread.h"
#include "show/show.h"
#include "video/dac.h"
#include "video/timeline.h"
#include "video/timing.h"
#include "video/video.h"

namespace {
std::atomic<int> runs{0};
PixelBuffer card;

// What the show thread tells the main thread, as a window's event loop
// would take it.
std::mutex mutex;
std::condition_variable woken;
bool notified = false;

void notify() {
    std::lock_guard lock(mutex);
    notified = true;
    woken.notify_all();
}

std::uint32_t pixels[PIXEL_BUFFER_BYTES];

// Takes the state at each notification until done accepts it (at most a
// minute: a show thread that never says so fails the test).
template <typename Done>
ShowState take_until(Done done) {
    ShowState state{};
    std::uint64_t frame = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::unique_lock lock(mutex);
            woken.wait_until(lock, deadline, [] { return notified; });
            notified = false;
        }
        state = take_show_state(frame, pixels);
        frame = state.frame_number;
        if (done(state)) break;
    }
    return state;
}
}  // namespace

// One run from a fresh start, as the driver's: the display on, a grey
// frame, a short hold, the display off.
void show_main() {
    ++runs;
    timeline_reset();
    dac_reset();
    set_graphics_mode();
    dac_set_write_index(1);
    for (int i = 0; i < 3; ++i) dac_write(32);
    for (auto& p : card.pixels) p = 1;
    copy_words(screen, &card, 32000);
    wait_ms(30);
    set_text_mode();
}

namespace {
TEST(ShowThread, RunsTheShowOnceAndEnds) {
    runs = 0;
    start_show_thread(notify);
    const ShowState state = take_until([](const ShowState& s) { return s.ended; });
    stop_show_thread();
    EXPECT_TRUE(state.ended);
    EXPECT_TRUE(state.failure.empty());
    EXPECT_FALSE(state.display_on);
    EXPECT_EQ(runs, 1);
    // The grey frame was handed over in the window's colours: DAC 32 is 130.
    EXPECT_GE(state.frame_number, 1u);
    EXPECT_EQ(pixels[0], 0xFF828282u);
}

TEST(ShowThread, LoopsUntilStoppedAndStartsEachRunAfresh) {
    runs = 0;
    start_show_thread(notify, true);
    const ShowState state = take_until([](const ShowState& s) { return s.ended || runs >= 3; });
    EXPECT_FALSE(state.ended);
    stop_show_thread();
    EXPECT_GE(runs, 3);
    // The first two runs each handed over their frame, the second although
    // it is the same picture as the last the first showed: a fresh start.
    EXPECT_GE(state.frame_number, 2u);
    // Stopped: the thread has ended, and says so.
    std::uint64_t none = state.frame_number;
    EXPECT_TRUE(take_show_state(none, pixels).ended);
}
}  // namespace
