// Shared by the scene tests: a fresh show for each test (tests/fresh_show.h),
// helpers to stop a scene from its frame sink, and the scenes' points and
// offsets printed by their fields.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "platform/virtual/virtual.h"
#include "scenes/blobs.h"
#include "scenes/lens.h"
#include "scenes/relief.h"
#include "scenes/ring.h"
#include "tests/buffer_support.h"
#include "tests/fresh_show.h"
#include "video/dac.h"
#include "video/palette.h"
#include "video/random.h"
#include "video/timeline.h"
#include "video/timing.h"
#include "video/video.h"

inline void PrintTo(const BlobOffsets& o, std::ostream* os) {
    *os << "A " << o.a_dx << "," << o.a_dy << " B " << o.b_dx << "," << o.b_dy;
}
inline void PrintTo(const SpotOffsets& o, std::ostream* os) { *os << o.ox << "," << o.oy; }
inline void PrintTo(const LensCentre& c, std::ostream* os) { *os << c.cx << "," << c.cy; }
inline void PrintTo(const LensPoint& p, std::ostream* os) { *os << p.x << "," << p.y; }
inline void PrintTo(const RingFactors& f, std::ostream* os) { *os << "A " << f.a_factor << " B " << f.b_factor; }
inline void PrintTo(const RingPoints& p, std::ostream* os) {
    *os << p.x1 << "," << p.y1 << " " << p.x2 << "," << p.y2;
}

// A test name for a scene's variant argument: "variant_1", "variant_minus_1".
inline std::string variant_name(int variant) {
    return variant < 0 ? "variant_minus_" + std::to_string(-variant) : "variant_" + std::to_string(variant);
}

// Thrown from a frame sink to end a scene once the frames of interest are seen.
struct StopScene {};

class SceneTest : public FreshShow {
protected:
    // Calls sink for every frame run shown while scene runs; the sink may
    // throw StopScene to end the scene early.
    static void run_scene(const std::function<void()>& scene,
                          const std::function<void(std::int64_t count, const PixelBuffer&)>& sink) {
        virtual_set_frame_sink([&](std::int64_t, std::int64_t count, const PixelBuffer& pixels, const DacColours&) {
            sink(count, pixels);
        });
        try {
            scene();
        } catch (const StopScene&) {
        }
        virtual_set_frame_sink(nullptr);
    }
};
