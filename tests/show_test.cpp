// The whole show on the headless platform: the frames of every scene and
// the same frames on every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/desktop/show_thread.h"
#include "platform/virtual/virtual.h"
#include "show/show.h"
#include "tests/fresh_show.h"
#include "video/dac.h"

namespace {

// One call of the frame sink.
struct Shown {
    std::int64_t first;
    std::int64_t count;
    std::uint64_t hash;  // pixels and colours
    bool operator==(const Shown&) const = default;
};

std::uint64_t hash_frame(const PixelBuffer& pixels, const std::uint8_t (&dac)[DAC_ENTRIES][3]) {
    std::uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < PIXEL_BUFFER_BYTES; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, pixels.pixels + i, 8);
        h = (h ^ w) * 1099511628211ull;
    }
    for (const auto& e : dac) h = (h ^ (e[0] | e[1] << 8 | e[2] << 16)) * 1099511628211ull;
    return h;
}

std::vector<Shown> run_show() {
    std::vector<Shown> shown;
    virtual_set_frame_sink([&](std::int64_t first, std::int64_t count, const PixelBuffer& pixels,
                               const std::uint8_t (&dac)[DAC_ENTRIES][3]) {
        shown.push_back({first, count, hash_frame(pixels, dac)});
    });
    run_virtual_show();
    virtual_set_frame_sink(nullptr);
    return shown;
}

// The show's timeline worked out from its rules alone: a copy to or clear of
// the screen is one refresh, a fade step 50 ms (3500 units, three refreshes)
// and a retrace wait (the fourth), a page hold 1500 ms (105 refreshes), and a
// timed loop ends at the first clock reading at least `ticks` after its start.
struct ShowModel {
    std::int64_t units = 0;
    std::vector<std::int64_t> calls;  // the refreshes of each sink call

    std::int64_t clock() const { return units * 1573040 / 6048000000LL; }
    void refresh() {
        units += 1000;
        calls.push_back(1);
    }
    void fade() {
        for (int step = 0; step < 63; ++step) {
            units += 4000;
            calls.push_back(3);
            calls.push_back(1);
        }
    }
    void page() {
        refresh();
        fade();
        units += 105000;
        calls.push_back(105);
        fade();
    }
    // Frames of a timed loop; the lens fades in after its second frame.
    int timed(std::int64_t ticks, int fade_after = 0) {
        const std::int64_t start = clock();
        int frames = 0;
        do {
            refresh();
            if (++frames == fade_after) fade();
        } while (clock() - start < ticks);
        return frames;
    }
};

// Lengths of the runs of single refreshes that are not a fade's retrace
// wait: the copies and clears of the screen, that is the scenes' frames.
std::vector<std::int64_t> frame_runs(const std::vector<std::int64_t>& calls) {
    std::vector<std::int64_t> runs;
    bool in_run = false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const bool single = calls[i] == 1 && (i == 0 || calls[i - 1] != 3);
        if (single && !in_run) runs.push_back(0);
        if (single) ++runs.back();
        in_run = single;
    }
    return runs;
}

}  // namespace

using WholeShow = FreshShow;

TEST_F(WholeShow, EveryScenePlaysItsFramesAndEveryRunIsTheSame) {
    ShowModel m;
    for (int p = 0; p < 3; ++p) m.page();
    m.refresh();  // the title
    m.fade();
    const int fire = m.timed(328);
    m.fade();  // relief_scene(1)
    m.refresh();
    const int relief1 = m.timed(510);
    m.fade();
    m.refresh();  // blob_scene(1): its fade-out finds the DAC black
    const int blobs1 = m.timed(328);
    m.fade();  // lens_scene
    m.refresh();
    const int lens = m.timed(546, 2);
    m.fade();  // ring_scene
    m.refresh();
    const int ring = m.timed(455);
    m.fade();  // blob_scene(2)
    m.refresh();
    const int blobs2 = m.timed(328);
    m.fade();  // relief_scene(2)
    m.refresh();
    const int relief2 = m.timed(510);
    m.fade();
    for (int p = 0; p < 2; ++p) m.page();  // closing_scene: its fade-out finds the DAC black

    // The frames each timed loop runs on the show timeline, and the total.
    EXPECT_EQ(fire, 1259);
    EXPECT_EQ(relief1, 1961);
    EXPECT_EQ(blobs1, 1258);
    EXPECT_EQ(lens, 1844);
    EXPECT_EQ(ring, 1747);
    EXPECT_EQ(blobs2, 1262);
    EXPECT_EQ(relief2, 1961);
    EXPECT_EQ(m.units / 1000, 16617);

    const std::vector<Shown> first_run = run_show();
    std::vector<std::int64_t> calls;
    std::int64_t next = 1;
    for (const Shown& s : first_run) {
        ASSERT_EQ(s.first, next) << "frames are shown once each, in order";
        next += s.count;
        calls.push_back(s.count);
    }
    EXPECT_EQ(next - 1, m.units / 1000);
    // The players' length of the show, and the first frame of the closing
    // page's hold of 105 frames, their End key's.
    EXPECT_EQ(SHOW_FRAMES, m.units / 1000);
    const auto last_hold = std::find_if(first_run.rbegin(), first_run.rend(), [](const Shown& s) { return s.count == 105; });
    ASSERT_NE(last_hold, first_run.rend());
    EXPECT_EQ(last_hold->first, CLOSING_PAGE_FRAME);
    // Per scene: pages and title, fire, each clear of the screen with its
    // loop's frames, the lens split by its fade-in, the closing pages.
    const std::vector<std::int64_t> expected_runs = {
        1, 1, 1, 1, fire, 1 + relief1, 1 + blobs1, 1 + 2, lens - 2, 1 + ring, 1 + blobs2, 1 + relief2, 1, 1};
    EXPECT_EQ(frame_runs(calls), expected_runs);
    ASSERT_EQ(calls.size(), m.calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) ASSERT_EQ(calls[i], m.calls[i]) << "sink call " << i;

    const std::vector<Shown> second_run = run_show();
    ASSERT_EQ(second_run.size(), first_run.size());
    for (std::size_t i = 0; i < first_run.size(); ++i)
        ASSERT_EQ(second_run[i], first_run[i]) << "frames from " << first_run[i].first << " differ";
}
