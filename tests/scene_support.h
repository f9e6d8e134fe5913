// Shared set-up for the scene tests: a clear screen, then the show reset
// (time 0, random state 1, black DAC, new zeroed buffers), and helpers to stop a scene from its frame sink.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/virtual/virtual.h"
#include "show/show.h"
#include "video/dac.h"
#include "video/palette.h"
#include "video/timeline.h"
#include "video/timing.h"
#include "video/video.h"

// Thrown from a frame sink to end a scene once the frames of interest are seen.
struct StopScene {};

// True when the DAC holds p as the hardware keeps it (the low 6 bits).
inline bool dac_holds(const Palette& p) {
    const auto& dac = dac_colours();
    for (int i = 0; i < DAC_ENTRIES; ++i)
        if (dac[i][0] != (p.red[i] & 63) || dac[i][1] != (p.green[i] & 63) || dac[i][2] != (p.blue[i] & 63))
            return false;
    return true;
}

inline Palette built(void (*build)(Palette&)) {
    Palette p;
    build(p);
    return p;
}

inline bool all_zero(const PixelBuffer& b) {
    for (std::uint8_t v : b.pixels)
        if (v != 0) return false;
    return true;
}

inline std::uint8_t& at(PixelBuffer* b, int x, int y) { return b->pixels[y * SCREEN_WIDTH + x]; }
inline std::uint8_t at(const PixelBuffer& b, int x, int y) { return b.pixels[y * SCREEN_WIDTH + x]; }

// The first and last column of row y holding value, or {-1, -1}.
inline std::pair<int, int> columns_with(const PixelBuffer& b, int y, std::uint8_t value) {
    int left = -1, right = -1;
    for (int x = 0; x < SCREEN_WIDTH; ++x)
        if (at(b, x, y) == value) {
            if (left < 0) left = x;
            right = x;
        }
    return {left, right};
}

class SceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        virtual_set_frame_sink(nullptr);
        fill_buffer(screen, 0);
        show_reset();
    }

    void TearDown() override { virtual_set_frame_sink(nullptr); }

    // Calls sink for every frame run shown while scene runs; the sink may
    // throw StopScene to end the scene early.
    static void run_scene(const std::function<void()>& scene,
                          const std::function<void(std::int64_t count, const PixelBuffer&)>& sink) {
        virtual_set_frame_sink([&](std::int64_t, std::int64_t count, const PixelBuffer& pixels,
                                   const std::uint8_t (&)[DAC_ENTRIES][3]) { sink(count, pixels); });
        try {
            scene();
        } catch (const StopScene&) {
        }
        virtual_set_frame_sink(nullptr);
    }
};
