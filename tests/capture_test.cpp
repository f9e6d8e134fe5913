// papermoons-capture run as a child process: its frames against the show's
// timeline, the files it leaves, and how it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "capture/frames.h"
#include "tests/capture_support.h"
#include "tests/reference/frames.h"

namespace {

TEST(FrameScaler, SourcePixelUnderEachOutputCentre) {
    // 480 rows from 200: 2.4 each, so source rows take 2, 3, 2, 3, 2 output rows.
    const Scaler tall = make_scaler(320, 480);
    EXPECT_EQ(std::vector<int>(tall.rows.begin(), tall.rows.begin() + 5), (std::vector<int>{2, 3, 2, 3, 2}));
    EXPECT_EQ(std::vector<int>(tall.first_row.begin(), tall.first_row.begin() + 5), (std::vector<int>{0, 2, 5, 7, 10}));
    // 100 rows from 200: the centre of output row y is on source row 2y + 1.
    const Scaler half = make_scaler(160, 100);
    EXPECT_EQ(half.source_y[0], 1);
    EXPECT_EQ(half.source_y[99], 199);
    EXPECT_EQ(half.rows[0], 0);
    EXPECT_EQ(half.source_x[159], 319);
    // 1600 columns from 320: exactly five each.
    const Scaler wide = make_scaler(1600, 1200);
    EXPECT_EQ(wide.source_x[4], 0);
    EXPECT_EQ(wide.source_x[5], 1);
    EXPECT_EQ(wide.source_x[1599], 319);
    EXPECT_EQ(wide.source_y[5], 0);
    EXPECT_EQ(wide.source_y[6], 1);
}

TEST(FrameRenderer, MatchesTheReferenceFrameAfterFrame) {
    std::mt19937 random(5);
    PixelBuffer pixels;
    DacColours dac;
    auto new_picture = [&] {
        for (auto& p : pixels.pixels) p = static_cast<std::uint8_t>(random());
        for (auto& entry : dac)
            for (auto& c : entry) c = static_cast<std::uint8_t>(random() % 64);
    };
    auto flip = [&](int x, int y) { pixels.pixels[y * 320 + x] ^= 0x55; };
    // Each way the next frame can differ from the one before it.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"first frame", new_picture},
        {"identical", [] {}},
        {"one index inside a chunk", [&] { flip(150, 100); }},
        {"last pixel of a row", [&] { flip(319, 57); }},
        {"first pixel of the next row", [&] { flip(0, 58); }},
        {"last pixel of a chunk", [&] { flip(31, 3); }},
        {"first pixel of a chunk", [&] { flip(32, 3); }},
        {"last pixel of the frame", [&] { flip(319, 199); }},
        {"one colour in use", [&] { dac[pixels.pixels[64000 / 2]][1] ^= 7; }},
        {"a pixel in every row", [&] {
             for (int y = 0; y < 200; ++y) flip((y * 7) % 320, y);
         }},
        {"new picture", new_picture},
        {"every index 0", [&] { std::memset(pixels.pixels, 0, sizeof pixels.pixels); }},
    };
    struct Size {
        int width, height, picture_width, picture_height;
    } sizes[] = {{320, 200, 320, 200}, {1600, 1200, 1600, 1200}, {320, 240, 320, 240}, {640, 480, 640, 480},
                 {100, 70, 100, 70},   {321, 201, 321, 201},     {1, 1, 1, 1},         {1920, 1080, 1440, 1080},
                 {333, 500, 333, 249}, {7, 9, 4, 3}};
    for (auto [width, height, picture_width, picture_height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " picture " +
                     std::to_string(picture_width) + "x" + std::to_string(picture_height));
        FrameRenderer renderer(width, height, picture_width, picture_height);
        const Scaler scaler = make_scaler(picture_width, picture_height);
        const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
        std::vector<std::uint8_t> expected(bytes);
        for (const auto& [name, change] : steps) {
            change();
            const std::uint8_t* got = renderer.render(pixels, dac);
            render_frame_reference(pixels, dac, scaler, width, height, expected.data());
            std::size_t mismatches = 0;
            for (std::size_t i = 0; i < bytes; ++i) mismatches += got[i] != expected[i];
            EXPECT_EQ(mismatches, 0u) << name;
        }
    }
}

TEST(CaptureRaw, WholeShowIsTheTimelineFrameForFrameEveryTime) {
    const std::vector<std::uint64_t> timeline = timeline_hashes(SIZE_MAX);

    const Outcome first = capture({"-"}, ".", 1);
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out_bytes, timeline.size() * FRAME_BYTES);
    EXPECT_EQ(first.frames, timeline);
    ASSERT_EQ(first.kept.size(), 1u);
    EXPECT_TRUE(std::all_of(first.kept[0].begin(), first.kept[0].end(), [](std::uint8_t b) { return b == 0; }))
        << "the first frame is not black";
    // No terminal: no bar, exactly one summary line.
    EXPECT_EQ(line_count(first.err), 1u) << first.err;
    EXPECT_EQ(first.err.find('\r'), std::string::npos);

    const Outcome second = capture({"--quiet", "-"});
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(second.frames, first.frames);
    EXPECT_EQ(second.err, "");
}

TEST(CaptureRaw, TimeRangeSelectsTheFramesOnShowThen) {
    const std::vector<std::uint64_t> timeline = timeline_hashes(3 * 70);
    ASSERT_EQ(timeline.size(), 3u * 70);
    // Frame k is on show from (k - 1) / 70 s; the end is exclusive.
    struct Case {
        std::vector<std::string> args;
        int first, last;
    } cases[] = {
        {{"-ss", "1", "-to", "2.5", "-"}, 71, 175},
        {{"--start=0:01.5", "--duration", "0.5", "-"}, 106, 140},
        {{"--start", "00:00:02", "--end", "2.01", "-"}, 141, 141},
        {{"-ss", "0.99", "-t", "0.02", "-"}, 70, 71},
        // Size and rate do not apply to raw frames.
        {{"-s", "640x480", "-r", "25", "-ss", "1", "-t", "0.1", "-"}, 71, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Outcome o = capture(c.args);
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out_bytes, static_cast<std::size_t>(c.last - c.first + 1) * FRAME_BYTES);
        EXPECT_EQ(o.frames, std::vector<std::uint64_t>(timeline.begin() + c.first - 1, timeline.begin() + c.last));
    }

    // The same frames into a .rgb file.
    TempDir dir;
    const Outcome o = capture({"-q", "-ss", "1", "-t", "0.1", "out.rgb"}, dir.path.string());
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.rgb"});
    std::ifstream in(dir.path / "out.rgb", std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 7 * FRAME_BYTES);
    for (std::size_t j = 0; j < 7; ++j)
        EXPECT_EQ(fnv1a(bytes.data() + j * FRAME_BYTES, FRAME_BYTES), timeline[70 + j]) << "frame " << j;
}

TEST(CapturePng, FramesAreTheRawFramesInExactBlocksOverTheirOwnPalette) {
    // Four frames from each start: the show's first (black), timeline frames
    // 71..74, and the title fire, whose frames have many colours.
    std::map<std::string, std::vector<std::vector<std::uint8_t>>> raw;
    for (const std::string start : {"0", "1", "30"}) {
        const Outcome o = capture({"-q", "-ss", start, "-t", "0.05", "-"}, ".", 4);
        ASSERT_EQ(o.code, 0) << o.err;
        ASSERT_EQ(o.kept.size(), 4u);
        raw[start] = o.kept;
    }

    struct Case {
        std::string start;
        std::vector<std::string> args;
        int width, height, block_w, block_h;
    } cases[] = {
        {"1", {"--no-aspect"}, 320, 200, 1, 1},
        {"1", {}, 1600, 1200, 5, 6},
        {"1", {"--no-aspect", "--scale", "2"}, 640, 400, 2, 2},
        {"1", {"-s", "960x600"}, 960, 600, 3, 3},
        {"30", {"--no-aspect"}, 320, 200, 1, 1},
        {"30", {}, 1600, 1200, 5, 6},
        {"0", {"--no-aspect"}, 320, 200, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " from " + c.start + " s");
        TempDir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-ss", c.start, "-t", "0.05", "f%%_%03d.png"});
        const Outcome o = capture(args, dir.path.string());
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f%_001.png", "f%_002.png", "f%_003.png", "f%_004.png"}));
        for (int j = 0; j < 4; ++j) {
            const auto image = read_png(dir.path / ("f%_00" + std::to_string(j + 1) + ".png"));
            ASSERT_TRUE(image);
            ASSERT_EQ(image->width, c.width);
            ASSERT_EQ(image->height, c.height);
            const std::vector<std::uint8_t>& source = raw[c.start][static_cast<std::size_t>(j)];
            // Colour-mapped, with exactly the frame's colours in the palette
            // and indices as narrow as they fit.
            std::set<std::uint32_t> colours;
            for (std::size_t i = 0; i < source.size(); i += 3)
                colours.insert(static_cast<std::uint32_t>(source[i]) << 16 | source[i + 1] << 8 | source[i + 2]);
            EXPECT_EQ(image->colour_type, 3) << "not colour-mapped";
            EXPECT_EQ(image->palette_entries, static_cast<int>(colours.size()));
            EXPECT_EQ(image->bit_depth, colours.size() > 16 ? 8 : colours.size() > 4 ? 4 : colours.size() > 2 ? 2 : 1);
            std::size_t mismatches = 0;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    for (int k = 0; k < 3; ++k)
                        mismatches += image->rgb[(static_cast<std::size_t>(y) * c.width + x) * 3 + k] !=
                                      source[(static_cast<std::size_t>(y / c.block_h) * 320 + x / c.block_w) * 3 + k];
            EXPECT_EQ(mismatches, 0u) << "frame " << j + 1;
        }
    }
}

TEST(CaptureVideo, ContainersHoldTheFramesAtTheirSize) {
    struct Case {
        std::string output;
        std::vector<std::string> args;
        std::string codec, width, height, frames;
    } cases[] = {
        {"clip.mp4", {}, "h264", "1600", "1200", "35"},
        {"clip.mov", {"-s", "640x480", "-r", "30"}, "h264", "640", "480", "15"},
        {"clip.webm", {"--scale", "1"}, "vp9", "320", "240", "35"},
        {"clip.avi", {"--no-aspect"}, "ffv1", "320", "200", "35"},
        // A GIF holds an image only where the picture changes: its frames at
        // their instants are counted in CaptureGif.
        {"clip.gif", {}, "gif", "960", "800", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        TempDir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "-ss", "1", "-t", "0.5", c.output});
        const Outcome o = capture(args, dir.path.string());
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{c.output});
        auto info = probe(dir.path / c.output);
        EXPECT_EQ(info["codec_name"], c.codec);
        EXPECT_EQ(info["width"], c.width);
        EXPECT_EQ(info["height"], c.height);
        if (!c.frames.empty()) {
            EXPECT_EQ(info["nb_read_frames"], c.frames);
        }
        if (c.codec == "h264" || c.codec == "vp9") {
            EXPECT_EQ(info["pix_fmt"], "yuv420p");
            // Each chroma sample is the mean of its 2x2 pixels, made by the
            // capture tool (clip.mp4) or by ffmpeg's scaler (the others).
            EXPECT_EQ(info["chroma_location"], "center");
        }
    }
}

TEST(CaptureVideo, LosslessOutputsDecodeToTheTimelineFramesAtTheirInstants) {
    const std::vector<std::uint64_t> timeline = timeline_hashes(2 * 70);
    ASSERT_EQ(timeline.size(), 2u * 70);
    // Output frame j at 30 per second is due at 1.01 + j / 30 s, when timeline
    // frame 1 + floor(70.7 + 7j / 3) = 1 + (2121 + 70j) / 30 is on show.
    std::vector<std::uint64_t> expected;
    for (int j = 0; j < 15; ++j) expected.push_back(timeline[static_cast<std::size_t>((2121 + 70 * j) / 30)]);
    struct Case {
        std::string output;
        std::vector<std::string> args;
    } cases[] = {{"clip.mkv", {}}, {"clip.avi", {"--lossless"}}, {"clip.mp4", {"--lossless"}},
                 {"clip.webm", {"--lossless"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        TempDir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "--no-aspect", "-r", "30", "-ss", "1.01", "-t", "0.5", c.output});
        const Outcome o = capture(args, dir.path.string());
        ASSERT_EQ(o.code, 0) << o.err;

        Launch decode;
        decode.program = "ffmpeg";
        decode.args = {"-v", "error", "-i", (dir.path / c.output).string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
        const Outcome d = run(decode);
        ASSERT_EQ(d.code, 0) << d.err;
        EXPECT_EQ(d.out_bytes, 15 * FRAME_BYTES);
        EXPECT_EQ(d.frames, expected);
    }
}

TEST(CaptureErrors, OneClearLineAndNoFileLeft) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
        std::optional<std::string> path_variable = std::nullopt;
    } cases[] = {
        {{"out.xyz"}, 2, "unknown output type 'out.xyz'"},
        {{"--bogus", "out.mp4"}, 2, "unknown option --bogus"},
        {{"--scale", "0", "out.mp4"}, 2, "--scale"},
        {{"--size", "640x", "out.mp4"}, 2, "--size"},
        {{"-s", "321x200", "out.mp4"}, 2, "even width and height"},
        {{"-r", "fast", "out.mkv"}, 2, "-r"},
        {{"-r", "0", "out.mkv"}, 2, "-r"},
        {{"-ss", "1:75", "out.mkv"}, 2, "-ss"},
        {{"-ss", "5", "-to", "2", "out.mkv"}, 2, "later than --start"},
        {{"-to", "2", "-t", "1", "out.mkv"}, 2, "either --end or --duration"},
        {{"--size", "640x480", "--scale", "2", "out.mkv"}, 2, "either --size or --scale"},
        {{"-t", "1", "frames.png"}, 2, "is a single picture but the range holds 70 frames"},
        {{"-s", "2x2", "out.mkv"}, 2, "FFV1 needs a width and height of at least 4"},
        {{"-r", "60", "out.gif"}, 2, "a GIF shows at most 50 frames per second"},
        {{"f%d_%d.png"}, 2, "frame-number field"},
        {{"f%s.png"}, 2, "frame-number field"},
        {{"a.mkv", "b.mkv"}, 2, "more than one OUTPUT"},
        {{}, 2, "no OUTPUT"},
        {{"missing/out.mkv"}, 1, "cannot create a file in 'missing'"},
        // A series makes its own folder, not the one above it.
        {{"missing/frames/%03d.png"}, 1, "cannot create a file in 'missing/frames'"},
        {{"out.mp4"}, 1, "Debian package ffmpeg", "/nonexistent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0]);
        TempDir dir;
        Launch l;
        l.args = c.args;
        l.dir = dir.path.string();
        l.path_variable = c.path_variable;
        const Outcome o = run(l);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(line_count(o.err), 1u) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
    // A range after the end of the show holds nothing to write.
    TempDir dir;
    const Outcome o = capture({"-ss", "99:00", "out.mkv"}, dir.path.string());
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("no frames in the chosen range"), std::string::npos) << o.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST(CaptureErrors, ExistingOutputNeedsForce) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> existing;
        int code;
        std::vector<std::string> left;  // every entry afterwards; the existing ones keep "old"
    } cases[] = {
        {{"-t", "0.1", "out.mkv"}, {"out.mkv"}, 2, {"out.mkv"}},
        {{"-t", "0.1", "out.rgb"}, {"out.rgb"}, 2, {"out.rgb"}},
        {{"-t", "0.1", "f%03d.png"}, {"f001.png"}, 2, {"f001.png"}},
        // Any frame the pattern can name is found before the first is written.
        {{"-t", "0.1", "f%03d.png"}, {"f003.png"}, 2, {"f003.png"}},
        {{"-y", "-t", "0.1", "out.rgb"}, {"out.rgb"}, 0, {"out.rgb"}},
        {{"--force", "-t", "0.02", "f%03d.png"}, {"f002.png"}, 0, {"f001.png", "f002.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back() + " over " + c.existing[0]);
        TempDir dir;
        for (const std::string& name : c.existing) std::ofstream(dir.path / name) << "old";
        const Outcome o = capture(c.args, dir.path.string());
        EXPECT_EQ(o.code, c.code) << o.err;
        EXPECT_EQ(dir.entries(), c.left);
        for (const std::string& name : c.existing) {
            const bool kept = fs::file_size(dir.path / name) == 3;
            EXPECT_EQ(kept, c.code != 0) << name;
        }
        if (c.code == 2) {
            EXPECT_NE(o.err.find("already exists: add --force"), std::string::npos) << o.err;
        }
    }
}

TEST(CaptureErrors, StandardOutputThatCannotTakeFrames) {
    struct Case {
        Stream out;
        int code;
        std::string message;  // empty: nothing at all on stderr
    } cases[] = {
        {Stream::terminal, 2, "refusing to write binary frames to a terminal"},
        {Stream::dev_full, 1, "No space left on device"},
        {Stream::closed_pipe, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Launch l;
        l.args = {"-"};
        l.out = c.out;
        const Outcome o = run(l);
        EXPECT_EQ(o.code, c.code);
        EXPECT_FALSE(o.signaled);
        if (c.message.empty()) {
            EXPECT_EQ(o.err, "");
        } else {
            EXPECT_EQ(line_count(o.err), 1u) << o.err;
            EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        }
    }
}

TEST(CaptureErrors, AReaderThatGoesAwayEndsTheRunQuietly) {
    // README's "| head -c 1000000", or ffplay closed: status 1 and nothing
    // said; a progress line on a terminal is ended.
    for (Stream err : {Stream::pipe, Stream::terminal}) {
        SCOPED_TRACE(err == Stream::terminal ? "progress on a terminal" : "stderr a pipe");
        Launch l;
        l.program = "bash";
        l.args = {"-c", "\"$@\" | head -c 1000000 >/dev/null; exit ${PIPESTATUS[0]}", "bash", PM_CAPTURE_BINARY, "-t", "60",
                  "-"};
        l.err = err;
        l.kill_after = 60;
        const Outcome o = run(l);
        EXPECT_EQ(o.code, 1);
        if (err == Stream::pipe) {
            EXPECT_EQ(o.err, "");
            continue;
        }
        ASSERT_FALSE(o.err.empty());
        EXPECT_EQ(o.err.back(), '\n') << o.err;
        EXPECT_EQ(o.err.find("papermoons-capture"), std::string::npos) << o.err;
        EXPECT_EQ(line_count(o.err), 1u) << o.err;
    }
}

TEST(CaptureErrors, FailedWritesRemoveTheOutput) {
    // A file size limit makes every write past 64 KiB fail, ours or ffmpeg's.
    struct Case {
        std::string output;
        std::string message;
    } cases[] = {
        {"out.rgb", "cannot write 'out.rgb': File too large"},
        {"out.mkv", "ffmpeg "},
        {"out.gif", "cannot write 'out.gif': File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        TempDir dir;
        Launch l;
        l.args = {c.output};
        l.dir = dir.path.string();
        l.file_limit = 64 * 1024;
        const Outcome o = run(l);
        EXPECT_EQ(o.code, 1);
        EXPECT_FALSE(o.signaled);
        EXPECT_EQ(line_count(o.err), 1u) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
}

TEST(CaptureErrors, StopSignalsRemoveEverythingWritten) {
    struct Case {
        int signal;
        std::string output;
        std::size_t entries_before_signal;  // the directory f counts as one
    } cases[] = {
        {SIGINT, "show.mkv", 2},     // the temporary video file exists
        {SIGTERM, "f/%05d.png", 4},  // three frames are written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        TempDir dir;
        fs::create_directory(dir.path / "f");
        Launch l;
        l.args = {c.output};
        l.dir = dir.path.string();
        bool sent = false;
        l.while_running = [&](pid_t pid, int) {
            if (dir.entries().size() < c.entries_before_signal) return false;
            kill(pid, c.signal);
            sent = true;
            return true;
        };
        const Outcome o = run(l);
        ASSERT_TRUE(sent) << "the capture ended before the signal could be sent";
        EXPECT_EQ(o.code, 128 + c.signal) << o.err;
        EXPECT_FALSE(o.signaled);
        EXPECT_EQ(line_count(o.err), 1u) << o.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"f"});
    }
}

TEST(CaptureProgress, BarOnATerminalOnly) {
    Launch l;
    l.args = {"-t", "0.5", "-"};
    l.err = Stream::terminal;
    const Outcome o = run(l);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.frames.size(), 35u);
    for (const char* part : {"\r100% [", "35/35 frames", "x real time", "left", "35 frames"})
        EXPECT_NE(o.err.find(part), std::string::npos) << part << " in " << o.err;

    l.args = {"-q", "-t", "0.5", "-"};
    EXPECT_EQ(run(l).err, "");
}

TEST(CaptureUsage, HelpAndVersion) {
    const Outcome help = capture({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out_text.rfind("Usage: papermoons-capture [options] OUTPUT", 0), 0u) << help.out_text;
    for (const char* part : {"Examples:", "--name=VALUE", "--fit", "--crf N", "--lossless", "--frames N", "\n  --  "})
        EXPECT_NE(help.out_text.find(part), std::string::npos) << part;
    // help2man makes the manual page from this text and joins each option's
    // lines into one paragraph: a line that runs on into one that starts a
    // new sentence must end its own.
    std::size_t from = 0;
    for (std::size_t at; (at = help.out_text.find("\n                        ", from)) != std::string::npos; from = at + 1) {
        const char next = help.out_text[at + 25];
        const std::size_t line_start = help.out_text.rfind('\n', at - 1) + 1;
        const std::string line = help.out_text.substr(line_start, at - line_start);
        if (next >= 'A' && next <= 'Z') {
            EXPECT_NE(std::string(".;:").find(line.back()), std::string::npos)
                << "'" << line << "' runs on into '" << help.out_text.substr(at + 25, 20) << "'";
        }
    }
    const Outcome version = capture({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out_text.rfind("papermoons-capture ", 0), 0u) << version.out_text;
    EXPECT_NE(version.out_text.find("\nCopyright (C) The Paper Moons developers.\n"), std::string::npos)
        << version.out_text;
    EXPECT_NE(version.out_text.find("MIT License"), std::string::npos) << version.out_text;

    // Output that cannot be written is a failure, said on stderr.
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        Launch l;
        l.args = {option};
        l.out = Stream::dev_full;
        const Outcome o = run(l);
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(line_count(o.err), 1u) << o.err;
        EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
    }
}

// The delay of each frame of a GIF file, in hundredths of a second, read
// from the Graphic Control Extension before each image.
std::vector<int> gif_delays(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int> delays;
    if (d.size() < 13 || std::memcmp(d.data(), "GIF89a", 6) != 0) return delays;
    auto colour_table = [](std::uint8_t flags) { return flags & 0x80 ? 3 * (2 << (flags & 7)) : 0; };
    std::size_t at = 13 + static_cast<std::size_t>(colour_table(d[10]));
    auto skip_sub_blocks = [&] {
        while (at < d.size() && d[at] != 0) at += d[at] + 1u;
        ++at;
    };
    int pending = -1;
    while (at < d.size() && d[at] != 0x3B) {
        if (d[at] == 0x21 && at + 1 < d.size()) {
            if (d[at + 1] == 0xF9 && at + 5 < d.size()) pending = d[at + 4] | d[at + 5] << 8;
            at += 2;
            skip_sub_blocks();
        } else if (d[at] == 0x2C && at + 10 < d.size()) {
            at += 10 + static_cast<std::size_t>(colour_table(d[at + 9])) + 1;  // descriptor, table, LZW code size
            skip_sub_blocks();
            delays.push_back(pending);
            pending = -1;
        } else {
            return {};  // not a GIF block
        }
    }
    return delays;
}

TEST(CaptureGif, DelaysAreWholeHundredthsAndTheClipLastsItsFrames) {
    struct Case {
        std::vector<std::string> args;
        std::vector<int> delays;  // expected, worked out by hand
    } cases[] = {
        // From 30 s the fire changes at every output frame at these rates, so
        // each frame is an image of its own.
        // Frame j at 30 per second starts at j * 3.33 cs, rounded: 0, 3, 7, 10, 13, ...
        {{"-r", "30", "-t", "2"}, {}},
        {{"-r", "50", "-t", "1"}, std::vector<int>(50, 2)},
        {{"-t", "0.5"}, std::vector<int>(13, 4)},  // 25 per second: 13 frames, the last one ends at 0.52 s
        {{"-r", "40", "-t", "0.2"}, {3, 2, 3, 2, 3, 2, 3, 2}},  // 0, 2.5, 5, 7.5, ... rounded half up
    };
    for (int k = 0; k < 20; ++k) cases[0].delays.insert(cases[0].delays.end(), {3, 4, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        TempDir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "-ss", "30", "-s", "64x40", "clip.gif"});
        const Outcome o = capture(args, dir.path.string());
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(gif_delays(dir.path / "clip.gif"), c.delays);
    }
}

TEST(CaptureGif, EveryFrameIsTheShowsFrameExactly) {
    // From 35 s the fire burns under the title; at 25 per second output frame
    // j shows timeline frame 1 + floor(70 * (35 + j / 25)) = 2451 + floor(14j / 5).
    const std::vector<std::uint64_t> timeline = timeline_hashes(2451 + 210);
    TempDir dir;
    const Outcome o = capture({"-q", "--no-aspect", "--scale", "1", "-ss", "35", "-t", "3", "fire.gif"}, dir.path.string());
    ASSERT_EQ(o.code, 0) << o.err;
    Launch decode;
    decode.program = "ffmpeg";
    decode.args = {"-v", "error", "-i", (dir.path / "fire.gif").string(), "-vf", "fps=25", "-f", "rawvideo", "-pix_fmt",
                   "rgb24", "-"};
    const Outcome d = run(decode);
    ASSERT_EQ(d.code, 0) << d.err;
    ASSERT_EQ(d.frames.size(), 75u);
    for (std::size_t j = 0; j < 75; ++j) EXPECT_EQ(d.frames[j], timeline[2450 + 14 * j / 5]) << "frame " << j;
}

TEST(CapturePng, SinglePictureAndFittedPicture) {
    const Outcome raw = capture({"-ss", "1", "-t", "0.05", "-"}, ".", 1);
    ASSERT_EQ(raw.code, 0) << raw.err;
    ASSERT_EQ(raw.kept.size(), 1u);
    const std::vector<std::uint8_t>& source = raw.kept[0];  // timeline frame 71

    // A name without a field: the one frame at --start.
    TempDir dir;
    Outcome o = capture({"-ss", "1", "--no-aspect", "shot.png"}, dir.path.string());
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.err.find("1 frame, 0:00.01 of show, written to 'shot.png' in"), std::string::npos) << o.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"shot.png"});
    auto image = read_png(dir.path / "shot.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgb, source);

    // 1920x1080 --fit: a 1440x1080 picture from x = 240, black on both sides.
    // Output column x shows source column (x - 240) * 320 / 1440 at its centre,
    // row y source row y * 200 / 1080.
    o = capture({"-q", "-ss", "1", "--frames", "1", "-s", "1920x1080", "--fit", "f%d.png"}, dir.path.string());
    ASSERT_EQ(o.code, 0) << o.err;
    image = read_png(dir.path / "f1.png");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 1920);
    ASSERT_EQ(image->height, 1080);
    std::size_t border = 0, picture = 0;
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            for (int k = 0; k < 3; ++k) {
                const std::uint8_t got = image->rgb[(static_cast<std::size_t>(y) * 1920 + x) * 3 + k];
                if (x < 240 || x >= 1680) {
                    border += got != 0;
                    continue;
                }
                const int sx = (2 * (x - 240) + 1) * 320 / (2 * 1440), sy = (2 * y + 1) * 200 / (2 * 1080);
                picture += got != source[(static_cast<std::size_t>(sy) * 320 + sx) * 3 + k];
            }
    EXPECT_EQ(border, 0u);
    EXPECT_EQ(picture, 0u);
}

TEST(CapturePng, ASeriesMakesAnExactVideoAtTheRateItsSummaryNames) {
    // The summary names the rate as ffmpeg takes it, and README's command
    // turns the series into a video of the very same frames at that rate.
    TempDir dir;
    const Outcome o = capture({"-r", "29.97", "-ss", "30", "-t", "0.5", "-s", "64x40", "f%03d.png"}, dir.path.string());
    ASSERT_EQ(o.code, 0) << o.err;
    const std::string named = "(numbered from 1, ";
    const std::size_t at = o.err.find(named);
    ASSERT_NE(at, std::string::npos) << o.err;
    const std::string rate = o.err.substr(at + named.size(), o.err.find(' ', at + named.size()) - at - named.size());
    EXPECT_EQ(rate, "30000/1001");
    Launch encode;
    encode.program = "ffmpeg";
    encode.dir = dir.path.string();
    encode.args = {"-v", "error", "-framerate", rate, "-i", "f%03d.png", "-c:v", "ffv1", "show.mkv"};
    const Outcome e = run(encode);
    ASSERT_EQ(e.code, 0) << e.err;
    Launch probe_rate;
    probe_rate.program = "ffprobe";
    probe_rate.args = {"-v", "error", "-show_entries", "stream=r_frame_rate", "-of", "csv=p=0",
                       (dir.path / "show.mkv").string()};
    EXPECT_EQ(run(probe_rate).out_text, "30000/1001\n");
    Launch decode;
    decode.program = "ffmpeg";
    decode.args = {"-v", "error", "-i", (dir.path / "show.mkv").string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
    const Outcome d = run(decode);
    ASSERT_EQ(d.code, 0) << d.err;
    // 15 frames of 64x40: the frame hashes of run() are for 320x200, so compare bytes.
    std::string frames;
    for (int n = 1; n <= 15; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.png", n);
        const auto image = read_png(dir.path / name);
        ASSERT_TRUE(image) << name;
        frames.append(image->rgb.begin(), image->rgb.end());
    }
    EXPECT_EQ(d.out_bytes, frames.size());
    EXPECT_TRUE(d.out_text == frames);
}

TEST(CapturePng, ASeriesMakesTheLastFolderOfItsPatternAndTakesItAwayOnFailure) {
    const mode_t mask = umask(0);
    umask(mask);
    struct Case {
        std::string pattern;
        rlim_t file_limit;
        int code;
        std::string err;  // its start
        std::vector<std::string> left;
    } cases[] = {
        {"frames/%05d.png", RLIM_INFINITY, 0, "",
         {"frames", "frames/00001.png", "frames/00002.png", "frames/00003.png"}},
        // Only the last folder is made.
        {"a/frames/%05d.png", RLIM_INFINITY, 1, "papermoons-capture: cannot create a file in 'a/frames': No such file",
         {}},
        // A series that fails takes its folder with it.
        {"frames/%05d.png", 1, 1, "papermoons-capture: cannot write 'frames/00001.png': File too large", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + (c.code == 0 ? "" : " failing"));
        TempDir dir;
        Launch l;
        l.args = {"-q", "--frames", "3", "-s", "64x40", c.pattern};
        l.dir = dir.path.string();
        l.file_limit = c.file_limit;
        const Outcome o = run(l);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
        EXPECT_EQ(dir.entries(), c.left);
        if (c.code == 0) {
            struct stat st {};
            ASSERT_EQ(stat((dir.path / "frames").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
            EXPECT_TRUE(read_png(dir.path / "frames/00003.png"));
        }
    }
}

TEST(CaptureProgress, FitsTheTerminalWidth) {
    for (unsigned short columns : {80, 40}) {
        SCOPED_TRACE(columns);
        Launch l;
        l.args = {"-"};  // the whole show: five-digit frame counts, far above 10x real time
        l.err = Stream::terminal;
        l.columns = columns;
        const Outcome o = run(l);
        ASSERT_EQ(o.code, 0) << o.err;
        // Every redraw, from its carriage return to the next, or to the newline
        // that ends it (which the terminal sends as "\r\n").
        std::vector<std::string> lines;
        for (std::size_t at = o.err.find('\r'); at != std::string::npos; at = o.err.find('\r', at + 1)) {
            const std::string line = o.err.substr(at + 1, o.err.find_first_of("\r\n", at + 1) - at - 1);
            if (!line.empty()) lines.push_back(line);
        }
        ASSERT_FALSE(lines.empty()) << o.err;
        // Time left as M:SS, or -:-- until the rate has settled.
        const auto time_left_shown = [](const std::string& line) {
            const std::size_t left = line.rfind(" left");
            const std::size_t start = line.rfind(' ', left - 1) + 1;
            const std::string time = line.substr(start, left - start);
            const std::size_t colon = time.find(':');
            if (time == "-:--") return true;
            return colon != std::string::npos && colon > 0 && time.size() == colon + 3 &&
                   time.find_first_not_of("0123456789:") == std::string::npos && time[colon + 1] <= '5' &&
                   time.find(':', colon + 1) == std::string::npos;
        };
        for (const std::string& line : lines) {
            EXPECT_LT(line.size(), columns) << "'" << line << "'";
            if (line.find(" left") == std::string::npos) continue;
            EXPECT_TRUE(time_left_shown(line)) << "'" << line << "'";
        }
        const std::string& last = lines.back();
        EXPECT_EQ(last.rfind("100% ", 0), 0u) << last;
        EXPECT_NE(last.find(" 0:00 left"), std::string::npos) << last;
        if (columns == 80) {
            EXPECT_NE(last.find("] "), std::string::npos) << "a bar at 80 columns: " << last;
            EXPECT_NE(last.find(" frames"), std::string::npos) << last;
        }
    }
}

TEST(CaptureSummary, FramesAndTheRangeOfTheShow) {
    struct Case {
        std::vector<std::string> args;
        std::string summary;
    } cases[] = {
        {{"--frames", "1", "-"}, "papermoons-capture: 1 frame, 0:00.01 of show, written to standard output in"},
        // 13 frames at 25 per second last 0.52 s; the range captured is 0.5 s.
        {{"-ss", "1", "-t", "0.5", "-s", "16x10", "clip.mkv"},
         "papermoons-capture: 13 frames, 0:00.50 of show, written to 'clip.mkv' in"},
        {{"-ss", "1", "-t", "1s", "-r", "25", "-s", "16x10", "clip.mkv"},
         "papermoons-capture: 25 frames, 0:01.00 of show, written to 'clip.mkv' in"},
        // A series names its rate, which a video made of it needs.
        {{"-ss", "1", "-t", "0.5", "-s", "16x10", "f%03d.png"},
         "papermoons-capture: 35 frames, 0:00.50 of show, written to 'f%03d.png' (numbered from 1, 70 frames per "
         "second) in"},
        {{"-ss", "1", "-t", "0.5", "-r", "29.97", "-s", "16x10", "f%03d.png"},
         "papermoons-capture: 15 frames, 0:00.50 of show, written to 'f%03d.png' (numbered from 1, 30000/1001 frames "
         "per second) in"},
        {{"-ss", "1", "-s", "16x10", "one.png"}, "papermoons-capture: 1 frame, 0:00.01 of show, written to 'one.png' in"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        if (c.args.back() == "clip.mkv") c.args.insert(c.args.begin(), {"-r", "25"});
        TempDir dir;
        const Outcome o = capture(c.args, dir.path.string());
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.err.rfind(c.summary, 0), 0u) << o.err;
    }
}

TEST(CaptureErrors, MessagesNameTheUsersOutput) {
    // A directory as output is said at once, with or without --force.
    TempDir dir;
    fs::create_directory(dir.path / "d.mkv");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"d.mkv"}, {"-y", "d.mkv"}}) {
        const Outcome o = capture(args, dir.path.string());
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.err, "papermoons-capture: 'd.mkv' is a directory\n");
    }

    // An encoder that fails naming the file it was given: the message names
    // OUTPUT, not the hidden temporary file.
    TempDir bin;
    std::ofstream(bin.path / "ffmpeg") << "#!/bin/sh\nfor last; do :; done\necho \"cannot open $last for writing\" >&2\nexit 1\n";
    fs::permissions(bin.path / "ffmpeg", fs::perms::owner_all);
    Launch l;
    l.args = {"--encoders", "1", "-t", "1", "out.mkv"};
    l.dir = dir.path.string();
    l.path_variable = bin.path.string();
    Outcome o = run(l);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "papermoons-capture: ffmpeg failed with exit status 1: cannot open out.mkv for writing\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"d.mkv"});

    // FFV1 in parts: an encoder names the hidden folder of parts beside
    // OUTPUT, where it writes, and the folder is gone.
    l.args = {"--encoders", "2", "-t", "1", "sub/out.mkv"};
    fs::create_directory(dir.path / "sub");
    o = run(l);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err.rfind("papermoons-capture: ffmpeg failed with exit status 1: cannot open sub/.papermoons-parts.", 0),
              0u)
        << o.err;
    EXPECT_NE(o.err.find("-%d.mkv for writing\n"), std::string::npos) << o.err;
    EXPECT_EQ(line_count(o.err), 1u) << o.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"d.mkv", "sub"}));
}

TEST(CaptureErrors, ControlCharactersInNamesAreWrittenOut) {
    // A name with a newline or an escape sequence stays on its one line and
    // cannot command the terminal.
    struct Case {
        std::string output;
        bool existing;
        std::string err;  // the start of standard error
    } cases[] = {
        {"a\nb.rgb", true, "papermoons-capture: 'a\\nb.rgb' already exists: add --force (or -y) to overwrite it\n"},
        {"x\x1b[31my.rgb", false, "papermoons-capture: 1 frame, 0:00.01 of show, written to 'x\\x1b[31my.rgb' in "},
        {"f\r%d.png", false,
         "papermoons-capture: 1 frame, 0:00.01 of show, written to 'f\\r%d.png' (numbered from 1, 70 frames per second) "
         "in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        TempDir dir;
        if (c.existing) std::ofstream(dir.path / c.output) << "old";
        std::vector<std::string> args = {"--frames", "1", c.output};
        if (c.output.ends_with(".png")) args.insert(args.begin(), {"-s", "16x10"});
        const Outcome o = capture(args, dir.path.string());
        EXPECT_EQ(o.code, c.existing ? 2 : 0);
        EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
        EXPECT_EQ(line_count(o.err), 1u) << o.err;
    }
}

TEST(CaptureErrors, WhatFfmpegSaysAndHowItEnds) {
    struct Case {
        std::string what;
        std::string script;  // the body of a stand-in for ffmpeg
        std::string err;
    } cases[] = {
        // Its bytes reach the terminal written out, escape sequences too.
        {"escape sequences", "printf 'bad \\033[2J\\033]0;owned\\007 end\\n' >&2\nexit 1\n",
         "papermoons-capture: ffmpeg failed with exit status 1: bad \\x1b[2J\\x1b]0;owned\\x07 end\n"},
        // Gone with status 0 before it read the frames: not a failure of its own, but no video.
        {"ends at once with status 0", "exit 0\n",
         "papermoons-capture: ffmpeg ended with exit status 0 before taking all the frames\n"},
        {"reads a little, then ends with status 0", "head -c 1000 >/dev/null\necho done >&2\nexit 0\n",
         "papermoons-capture: ffmpeg ended with exit status 0 before taking all the frames: done\n"},
        // 256 MiB of messages: only the last few kilobytes are kept, whatever
        // the limits on file size and memory, and its last line is said.
        {"endless messages",
         "yes 'ffmpeg says this once more' | head -c 268435456 >&2\necho >&2\necho 'the last words' >&2\nexit 1\n",
         "papermoons-capture: ffmpeg failed with exit status 1: the last words\n"},
        // Lines that only say a file was opened without a decoder, as the
        // join opens its parts, are passed over.
        {"lines of files opened without a decoder",
         "echo 'the real failure' >&2\necho \"[ffv1 @ 0x5f] Codec (ffv1) not on whitelist 'none'\" >&2\n"
         "echo '    Last message repeated 1 times' >&2\nexit 1\n",
         "papermoons-capture: ffmpeg failed with exit status 1: the real failure\n"},
        // One line longer than the 8 KiB kept: its last 8 KiB, newline included.
        {"one long line", "printf '%7000s' '' | tr ' ' a >&2\nprintf '%8000s\\n' '' | tr ' ' b >&2\nexit 1\n",
         "papermoons-capture: ffmpeg failed with exit status 1: " + std::string(191, 'a') + std::string(8000, 'b') +
             "\n"},
    };
    // One ffmpeg, and FFV1 in parts, where each encoder is such an ffmpeg.
    for (const char* encoders : {"1", "2"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what + " with --encoders " + encoders);
            TempDir dir, bin;
            std::ofstream(bin.path / "ffmpeg") << "#!/bin/sh\n" << c.script;
            fs::permissions(bin.path / "ffmpeg", fs::perms::owner_all);
            Launch l;
            // 53 MB of frames: far more than the pipe to ffmpeg holds.
            l.args = {"-q", "--encoders", encoders, "-s", "640x400", "-t", "1", "out.mkv"};
            l.dir = dir.path.string();
            l.path_variable = bin.path.string() + ":/usr/bin:/bin";
            l.file_limit = 16 << 20;
#ifndef PM_SANITIZED  // the sanitizers reserve far more address space than this
            l.memory_limit = 256 << 20;
#endif
            l.kill_after = 60;
            const Outcome o = run(l);
            EXPECT_FALSE(o.killed);
            EXPECT_EQ(o.code, 1);
            EXPECT_EQ(o.err, c.err);
            EXPECT_EQ(dir.entries(), std::vector<std::string>{});
        }
    }
}

}  // namespace

