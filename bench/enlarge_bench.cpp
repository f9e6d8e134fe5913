// The player's CPU enlargement: a whole picture redrawn at the default window
// size (whole scale across) and at fullscreen on 1920x1080 (4.5 across).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/desktop/enlarge.h"

namespace {
void BM_EnlargeWholePicture(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    std::mt19937 random(1);
    std::vector<std::uint32_t> a(320 * 200), b(320 * 200);
    for (auto& c : a) c = 0xFF000000u | (random() & 0xFFFFFFu);
    for (auto& c : b) c = 0xFF000000u | (random() & 0xFFFFFFu);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
    Enlarger e;
    bool flip = false;
    for (auto _ : state) {
        // Every row differs from the last frame's.
        flip = !flip;
        benchmark::DoNotOptimize(e.draw(flip ? a.data() : b.data(), 320, 200, out.data(), w, w, h).size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EnlargeWholePicture)->Args({1280, 960})->Args({1440, 1080});
}  // namespace
