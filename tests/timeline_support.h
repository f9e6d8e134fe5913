// Shared helpers for tests that watch the frames of the show timeline.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/virtual/virtual.h"
#include "tests/fresh_show.h"
#include "video/dac.h"
#include "video/random.h"
#include "video/timeline.h"
#include "video/timing.h"

// One call of the frame sink: frames first .. first + count - 1 and the
// colours they showed.
struct FrameRun {
    std::int64_t first;
    std::int64_t count;
    std::array<std::array<std::uint8_t, 3>, DAC_ENTRIES> dac;
};

// A fresh show for each test (time 0, random state 1, a black DAC) that
// records every displayed frame run.
class TimelineTest : public FreshShow {
protected:
    std::vector<FrameRun> runs;

    void SetUp() override {
        FreshShow::SetUp();
        virtual_set_frame_sink([this](std::int64_t first, std::int64_t count, const PixelBuffer&,
                                      const DacColours& dac) {
            FrameRun run{first, count, {}};
            for (int i = 0; i < DAC_ENTRIES; ++i)
                for (int c = 0; c < 3; ++c) run.dac[i][c] = dac[i][c];
            runs.push_back(run);
        });
    }

    std::int64_t frames_recorded() const {
        std::int64_t n = 0;
        for (const auto& r : runs) n += r.count;
        return n;
    }
};
