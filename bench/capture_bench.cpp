// Capture speed as a multiple of real time: the show on its own, raw frames
// of the whole show, and H.264 at 1600x1200.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/writers.h"
#include "capture/yuv.h"
#include "platform/virtual/virtual.h"
#include "tests/reference/yuv420.h"
#include "video/timeline.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Frames in the whole show, counted once.
std::int64_t show_frames() {
    static const std::int64_t frames = [] {
        std::int64_t last = 0;
        virtual_set_frame_sink([&](std::int64_t first, std::int64_t count, const PixelBuffer&,
                                   const DacColours&) { last = first + count - 1; });
        run_virtual_show();
        virtual_set_frame_sink(nullptr);
        return last;
    }();
    return frames;
}

// Runs papermoons-capture with standard output and error on /dev/null; the
// wall time in seconds, or a negative value if it failed.
double run_capture(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> strings = args;
    strings.insert(strings.begin(), PM_CAPTURE_BINARY);
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const Clock::time_point start = Clock::now();
    pid_t pid;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void report(benchmark::State& state, double seconds, double show_seconds) {
    if (seconds < 0) {
        state.SkipWithError("papermoons-capture failed");
        return;
    }
    state.SetIterationTime(seconds);
    state.counters["x_real_time"] = show_seconds / seconds;
}

// The show's own computation with a sink that takes nothing: the floor under
// every capture.
void BM_ShowOnly(benchmark::State& state) {
    const double show_seconds = static_cast<double>(show_frames()) / TIMELINE_FRAMES_PER_SECOND;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        run_virtual_show();
        report(state, std::chrono::duration<double>(Clock::now() - start).count(), show_seconds);
    }
}
BENCHMARK(BM_ShowOnly)->UseManualTime()->Unit(benchmark::kMillisecond);

// Raw RGB24 of the whole show onto standard output (/dev/null).
void BM_RawWholeShow(benchmark::State& state) {
    const double show_seconds = static_cast<double>(show_frames()) / TIMELINE_FRAMES_PER_SECOND;
    for (auto _ : state) report(state, run_capture({"-q", "-"}, "."), show_seconds);
}
BENCHMARK(BM_RawWholeShow)->UseManualTime()->Unit(benchmark::kMillisecond);

// H.264 at the default 1600x1200 of the whole show, through ffmpeg.
void BM_H264WholeShow(benchmark::State& state) {
    const double show_seconds = static_cast<double>(show_frames()) / TIMELINE_FRAMES_PER_SECOND;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "pm-capture-bench";
    std::filesystem::create_directories(dir);
    for (auto _ : state) report(state, run_capture({"-q", "-y", "show.mp4"}, dir.string()), show_seconds);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_H264WholeShow)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// A frame of the title fire at 30 s in RGB24, many colours.
const std::vector<std::uint8_t>& fire_frame() {
    static const std::vector<std::uint8_t> rgb = [] {
        std::vector<std::uint8_t> out(320 * 200 * 3);
        bool taken = false;
        virtual_set_frame_sink([&](std::int64_t first, std::int64_t count, const PixelBuffer& pixels,
                                   const DacColours& dac) {
            if (taken || first + count - 1 < 30 * TIMELINE_FRAMES_PER_SECOND) return;
            for (int i = 0; i < 320 * 200; ++i)
                for (int c = 0; c < 3; ++c)
                    out[static_cast<std::size_t>(3 * i + c)] = dac_to_8bit(dac[pixels.pixels[i]][c]);
            taken = true;
        });
        run_virtual_show();
        virtual_set_frame_sink(nullptr);
        return out;
    }();
    return rgb;
}

// The yuv420p frame for H.264 at 1600x1200, fast and plain.
void BM_RgbToYuv420(benchmark::State& state) {
    std::vector<std::uint8_t> out(1600 * 1200 * 3 / 2);
    YuvScratch scratch;
    for (auto _ : state) {
        rgb_to_yuv420(fire_frame().data(), 320, 200, 1600, 1200, out.data(), scratch);
        benchmark::DoNotOptimize(out[0]);
    }
}
BENCHMARK(BM_RgbToYuv420)->Unit(benchmark::kMicrosecond);

void BM_RgbToYuv420Reference(benchmark::State& state) {
    std::vector<std::uint8_t> out(1600 * 1200 * 3 / 2);
    for (auto _ : state) {
        rgb_to_yuv420_reference(fire_frame().data(), 320, 200, 1600, 1200, out.data());
        benchmark::DoNotOptimize(out[0]);
    }
}
BENCHMARK(BM_RgbToYuv420Reference)->Unit(benchmark::kMicrosecond);

}  // namespace
