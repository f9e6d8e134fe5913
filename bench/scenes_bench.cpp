// The scene kernels, each fast version beside its pixel-by-pixel reference,
// on states taken from the real scene loops.
#include <benchmark/benchmark.h>

#include <memory>

#include "scenes/blobs.h"
#include "scenes/lens.h"
#include "scenes/opening.h"
#include "scenes/relief.h"
#include "scenes/ring.h"
#include "text/pictures.h"
#include "video/timing.h"
#include "video/video.h"

namespace {

// Points the show's buffers at buffers of its own while it lives: the
// whole-show benchmarks release the show's.
class BenchBuffers {
public:
    BenchBuffers()
        : back_(std::make_unique<PixelBuffer>()),
          picture_(std::make_unique<PixelBuffer>()),
          strip_(std::make_unique<TextStrip>()),
          saved_back_(backbuffer),
          saved_picture_(picture),
          saved_strip_(textstrip) {
        backbuffer = back_.get();
        picture = picture_.get();
        textstrip = strip_.get();
        fill_buffer(backbuffer, 0);
        fill_buffer(picture, 0);
        random_reset();
    }
    ~BenchBuffers() {
        backbuffer = saved_back_;
        picture = saved_picture_;
        textstrip = saved_strip_;
    }
    BenchBuffers(const BenchBuffers&) = delete;
    BenchBuffers& operator=(const BenchBuffers&) = delete;

private:
    std::unique_ptr<PixelBuffer> back_, picture_;
    std::unique_ptr<TextStrip> strip_;
    PixelBuffer* saved_back_;
    PixelBuffer* saved_picture_;
    TextStrip* saved_strip_;
};

// One in-place pass from the same state every time; the restore is not timed.
void run_pass(benchmark::State& state, void (*pass)()) {
    const PixelBuffer start = *backbuffer;
    for (auto _ : state) {
        state.PauseTiming();
        *backbuffer = start;
        state.ResumeTiming();
        pass();
        benchmark::DoNotOptimize(backbuffer->pixels[0]);
    }
}

// The fire after 200 frames of the title fire.
void BM_FirePropagate(benchmark::State& state, void (*pass)()) {
    BenchBuffers buffers;
    for (int frame = 0; frame < 200; ++frame) {
        fire_seed_row();
        fire_propagate();
    }
    run_pass(state, pass);
}
BENCHMARK_CAPTURE(BM_FirePropagate, fast, fire_propagate)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FirePropagate, reference, fire_propagate_reference)->Unit(benchmark::kMicrosecond);

// The smoke after 200 frames of the first blob variant.
void BM_SmokePass(benchmark::State& state, void (*pass)()) {
    BenchBuffers buffers;
    SpanEntry disc[DISC_ENTRIES];
    build_disc_table(disc);
    for (int frame = 0; frame < 200; ++frame) {
        draw_discs(disc, blob_offsets(static_cast<float>(frame), 15));
        smoke_pass();
    }
    draw_discs(disc, blob_offsets(200.0f, 15));
    run_pass(state, pass);
}
BENCHMARK_CAPTURE(BM_SmokePass, fast, smoke_pass)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SmokePass, reference, smoke_pass_reference)->Unit(benchmark::kMicrosecond);

// The decay after 200 frames of the ring.
void BM_DecayPass(benchmark::State& state, void (*pass)()) {
    BenchBuffers buffers;
    RingTables tables;
    build_ring_tables(tables);
    for (int frame = 0; frame < 200; ++frame) {
        draw_rings(tables, ring_factors(0.5f * static_cast<float>(frame)));
        decay_pass();
    }
    draw_rings(tables, ring_factors(100.0f));
    run_pass(state, pass);
}
BENCHMARK_CAPTURE(BM_DecayPass, fast, decay_pass)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecayPass, reference, decay_pass_reference)->Unit(benchmark::kMicrosecond);

// The whole spot, well inside the screen, over the first-intro picture.
void BM_ShadeSpot(benchmark::State& state, void (*shade)(const SpanEntry (&)[SPOT_ENTRIES], SpotOffsets)) {
    BenchBuffers buffers;
    make_first_intro_picture();
    SpanEntry spot[SPOT_ENTRIES];
    build_spot_table(spot);
    for (auto _ : state) {
        shade(spot, {20, 10});
        benchmark::DoNotOptimize(backbuffer->pixels[0]);
    }
}
BENCHMARK_CAPTURE(BM_ShadeSpot, fast, shade_spot)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ShadeSpot, reference, shade_spot_reference)->Unit(benchmark::kMicrosecond);

// The lens at the middle of its path over the greetings picture.
void BM_DrawLens(benchmark::State& state, void (*draw)(const LensTables&, LensCentre)) {
    BenchBuffers buffers;
    make_greetings_picture();
    copy_words(backbuffer, picture, 32000);
    auto tables = std::make_unique<LensTables>();
    build_lens_tables(*tables);
    for (auto _ : state) {
        draw(*tables, {158, 97});
        benchmark::DoNotOptimize(backbuffer->pixels[0]);
    }
}
BENCHMARK_CAPTURE(BM_DrawLens, fast, draw_lens)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DrawLens, reference, draw_lens_reference)->Unit(benchmark::kMicrosecond);

// The points of one frame: all 361 angles for one pair of factors.
void BM_RingPoints(benchmark::State& state, RingPoints (*points)(const RingTables&, RingFactors, int)) {
    RingTables tables;
    build_ring_tables(tables);
    const RingFactors f{-47, 33};
    for (auto _ : state)
        for (int a = 0; a < RING_ANGLES; ++a) benchmark::DoNotOptimize(points(tables, f, a));
}
BENCHMARK_CAPTURE(BM_RingPoints, fast, ring_points)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RingPoints, reference, ring_points_reference)->Unit(benchmark::kMicrosecond);

}  // namespace
