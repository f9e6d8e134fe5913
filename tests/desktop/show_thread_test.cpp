// The desktop players' show thread (platform/desktop/show_thread.h) with a
// show of its own, which stands in for the show driver: a short run of a
// few frames, so that a whole show, and a loop of them, takes moments; or,
// for the controls, a run of numbered frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/desktop/show_thread.h"
#include "show/show.h"
#include "video/dac.h"
#include "video/timeline.h"
#include "video/timing.h"
#include "video/video.h"

namespace {
std::atomic<int> runs{0};
std::atomic<bool> numbered{false};
PixelBuffer card;

// The numbered show: frame k of the timeline shows k in its first two
// pixels (low byte, high byte) for 3000 frames, each colour index i of red
// i % 64 and green i / 64, then holds the last for five minutes.
constexpr int NUMBERED_FRAMES = 3000;
void numbered_show() {
    dac_set_write_index(0);
    for (int i = 0; i < 256; ++i) {
        dac_write(static_cast<std::uint8_t>(i % 64));
        dac_write(static_cast<std::uint8_t>(i / 64));
        dac_write(0);
    }
    for (int k = 1; k <= NUMBERED_FRAMES; ++k) {
        card.pixels[0] = static_cast<std::uint8_t>(k & 0xFF);
        card.pixels[1] = static_cast<std::uint8_t>(k >> 8);
        copy_words(screen, &card, 1);
    }
    for (int i = 0; i < 300; ++i) wait_ms(1000);
}

// The number a numbered frame shows, from its window colours.
int number_shown(const std::uint32_t (&frame)[PIXEL_BUFFER_BYTES]) {
    const auto index = [](std::uint32_t argb) {
        return static_cast<int>((argb >> 16 & 0xFF) >> 2) + 64 * static_cast<int>((argb >> 8 & 0xFF) >> 2);
    };
    return index(frame[0]) + 256 * index(frame[1]);
}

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
    if (numbered) {
        numbered_show();
        return;
    }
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

// Paused, the frame handed over after each move is the frame asked for,
// ahead (run to without waiting) and behind (the show run again from its
// start); it stays while paused and plays on when resumed.
TEST(ShowThread, PausedMovesHandOverExactlyTheFrameAskedFor) {
    numbered = true;
    runs = 0;
    start_show_thread(notify, false, 40);
    // Playing, the newest frame is handed over: a test thread that wakes
    // late on a busy machine takes one a little past the start, never one
    // before it.
    ShowState state = take_until([](const ShowState& s) { return s.frame_number > 0 || s.ended; });
    EXPECT_GE(state.frame, 40);
    EXPECT_LT(state.frame, 40 + 70);
    EXPECT_EQ(number_shown(pixels), state.frame);
    show_pause(true);
    state = take_until([](const ShowState& s) { return s.paused || s.ended; });
    ASSERT_TRUE(state.paused);
    const int at_pause = number_shown(pixels);
    EXPECT_GE(at_pause, 40);
    for (const std::int64_t frame : {2500, 2501, 700, 1, 2999, 2998}) {
        SCOPED_TRACE(frame);
        show_seek(frame);
        state = take_until([&](const ShowState& s) { return s.frame == frame || s.ended; });
        EXPECT_EQ(state.frame, frame);
        EXPECT_TRUE(state.paused);
        EXPECT_EQ(number_shown(pixels), frame);
    }
    // A run again for each move back: to 700, 1 and 2998.
    EXPECT_EQ(runs, 4);
    // Still where it was a while later; then on from there.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(number_shown(pixels), 2998);
    show_pause(false);
    state = take_until([](const ShowState& s) { return s.frame >= 3000 || s.ended; });
    EXPECT_EQ(number_shown(pixels), 3000);
    EXPECT_FALSE(state.paused);
    // Beyond the show's end: its last frame, which shows the held picture.
    show_seek(SHOW_FRAMES + 100);
    state = take_until([](const ShowState& s) { return s.frame == SHOW_FRAMES || s.ended; });
    EXPECT_EQ(state.frame, SHOW_FRAMES);
    EXPECT_EQ(number_shown(pixels), 3000);
    stop_show_thread();
    numbered = false;
}
}  // namespace
