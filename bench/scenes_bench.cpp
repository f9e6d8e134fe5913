// The scene kernels, each fast version beside its pixel-by-pixel reference,
// on states taken from the real scene loops.
#include <benchmark/benchmark.h>

#include <memory>

#include "scenes/blobs.h"
#include "scenes/lens.h"
#include "scenes/opening.h"
#include "scenes/relief.h"
#include "scenes/ring.h"
#include "show/show.h"
#include "tests/reference/scene_kernels.h"
#include "text/pictures.h"
#include "video/random.h"
#include "video/video.h"

namespace {

using Pass = void (*)(PixelBuffer&);


// A cleared buffer of the benchmark's own.
std::unique_ptr<PixelBuffer> clear_buffer() {
    auto b = std::make_unique<PixelBuffer>();
    fill_buffer(b.get(), 0);
    return b;
}

// One in-place pass from the same state every time; the restore is not timed.
void run_pass(benchmark::State& state, Pass pass, PixelBuffer& b) {
    const PixelBuffer start = b;
    for (auto _ : state) {
        state.PauseTiming();
        b = start;
        state.ResumeTiming();
        pass(b);
        benchmark::DoNotOptimize(b.pixels[0]);
    }
}

// The fire after 200 frames of the title fire.
void BM_FirePropagate(benchmark::State& state, Pass pass) {
    auto b = clear_buffer();
    random_reset();
    for (int frame = 0; frame < 200; ++frame) {
        fire_seed_row(*b);
        fire_propagate(*b);
    }
    run_pass(state, pass, *b);
}
BENCHMARK_CAPTURE(BM_FirePropagate, fast, fire_propagate)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FirePropagate, reference, fire_propagate_reference)->Unit(benchmark::kMicrosecond);

// The smoke after 200 frames of the first blob variant.
void BM_SmokePass(benchmark::State& state, Pass pass) {
    auto b = clear_buffer();
    SpanEntry disc[DISC_ENTRIES];
    build_disc_table(disc);
    for (int frame = 0; frame < 200; ++frame) {
        draw_discs(disc, blob_offsets(static_cast<float>(frame), 15), *b);
        smoke_pass(*b);
    }
    draw_discs(disc, blob_offsets(200.0f, 15), *b);
    run_pass(state, pass, *b);
}
BENCHMARK_CAPTURE(BM_SmokePass, fast, smoke_pass)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SmokePass, reference, smoke_pass_reference)->Unit(benchmark::kMicrosecond);

// The decay after 200 frames of the ring.
void BM_DecayPass(benchmark::State& state, Pass pass) {
    auto b = clear_buffer();
    random_reset();
    RingTables tables;
    build_ring_tables(tables);
    for (int frame = 0; frame < 200; ++frame) {
        draw_rings(tables, ring_factors(0.5f * static_cast<float>(frame)), *b);
        decay_pass(*b);
    }
    draw_rings(tables, ring_factors(100.0f), *b);
    run_pass(state, pass, *b);
}
BENCHMARK_CAPTURE(BM_DecayPass, fast, decay_pass)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecayPass, reference, decay_pass_reference)->Unit(benchmark::kMicrosecond);

// The whole spot, well inside the screen, over the first-intro picture.
void BM_ShadeSpot(benchmark::State& state,
                  void (*shade)(const SpanEntry (&)[SPOT_ENTRIES], SpotOffsets, const PixelBuffer&, PixelBuffer&)) {
    show_reset();  // the pictures are built in the show's buffers
    make_first_intro_picture();
    auto b = clear_buffer();
    SpanEntry spot[SPOT_ENTRIES];
    build_spot_table(spot);
    for (auto _ : state) {
        shade(spot, {20, 10}, *picture, *b);
        benchmark::DoNotOptimize(b->pixels[0]);
    }
}
BENCHMARK_CAPTURE(BM_ShadeSpot, fast, shade_spot)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ShadeSpot, reference, shade_spot_reference)->Unit(benchmark::kMicrosecond);

// The lens at the middle of its path over the greetings picture.
void BM_DrawLens(benchmark::State& state,
                 void (*draw)(const LensTables&, LensCentre, const PixelBuffer&, PixelBuffer&)) {
    show_reset();  // the pictures are built in the show's buffers
    make_greetings_picture();
    auto b = std::make_unique<PixelBuffer>(*picture);
    auto tables = std::make_unique<LensTables>();
    build_lens_tables(*tables);
    for (auto _ : state) {
        draw(*tables, {158, 97}, *picture, *b);
        benchmark::DoNotOptimize(b->pixels[0]);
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
