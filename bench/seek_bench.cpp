// How long the desktop players' show thread takes to show a frame asked
// for (platform/desktop/show_thread.h), from the request to the frame's
// hand-over: a frame ahead is reached by running the show on without
// waiting, one behind by running it again from its start. The show is
// paused, so only the move is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/desktop/controls.h"
#include "platform/desktop/show_thread.h"

namespace {
using Clock = std::chrono::steady_clock;

std::mutex mutex;
std::condition_variable woken;
bool notified = false;
std::uint32_t pixels[PIXEL_BUFFER_BYTES];

void notify() {
    std::lock_guard lock(mutex);
    notified = true;
    woken.notify_all();
}

// Waits until the show has handed over frame.
void wait_for_frame(std::int64_t frame) {
    std::uint64_t last = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            woken.wait(lock, [] { return notified; });
            notified = false;
        }
        const ShowState state = take_show_state(last, pixels);
        last = state.frame_number;
        if ((state.frame == frame && state.paused) || state.ended) return;
    }
}

// The show thread, paused, for all the benchmarks.
void start_paused() {
    static bool started = false;
    if (started) return;
    started = true;
    start_show_thread(notify, true, 1);
    show_pause(true);
}

// From frame `from` to frame `to`, each iteration timed from the request.
void BM_Seek(benchmark::State& state) {
    start_paused();
    const std::int64_t from = state.range(0), to = state.range(1);
    for (auto _ : state) {
        show_seek(from);
        wait_for_frame(from);
        const Clock::time_point start = Clock::now();
        show_seek(to);
        wait_for_frame(to);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
// Ahead 5 s; the start to the closing page (the longest run ahead); back
// from the closing page to the start and to the last tenth (the longest
// run from the start); back 5 s from the closing page.
BENCHMARK(BM_Seek)
    ->Args({4201, 4551})
    ->Args({1, CLOSING_PAGE_FRAME})
    ->Args({CLOSING_PAGE_FRAME, 1})
    ->Args({CLOSING_PAGE_FRAME, 14956})
    ->Args({CLOSING_PAGE_FRAME, CLOSING_PAGE_FRAME - 350})
    ->UseManualTime()
    ->Iterations(10)  // the untimed moves back to the start take up to a fifth of a second each
    ->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_show_thread();
    return 0;
}
