// --native: the show's own 320x200 frames, every one decoded and compared
// with the show's, tagged to be shown at 4:3 (pixels 5:6) in each container,
// and refused with the options that ask for another size.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/webm_display.h"
#include "tests/capture_support.h"

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// ffprobe's sample and display aspect of the first video stream, "SAR DAR".
std::string aspect(const fs::path& file) {
    Launch l;
    l.program = "ffprobe";
    l.args = {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=sample_aspect_ratio,display_aspect_ratio",
              "-of", "compact=p=0:nk=1", file.string()};
    const Outcome o = run(l);
    EXPECT_EQ(o.code, 0) << o.err;
    std::string text = o.out_text;
    for (char& c : text)
        if (c == '|') c = ' ';
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The hash of each 320x200 frame ffmpeg decodes from file.
std::vector<std::uint64_t> decoded_hashes(const fs::path& file) {
    Launch l;
    l.program = "ffmpeg";
    l.args = {"-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "rgb24",
              (file.parent_path() / "decoded.rgb").string()};
    const Outcome d = run(l);
    EXPECT_EQ(d.code, 0) << d.err;
    const std::string bytes = read_all(file.parent_path() / "decoded.rgb");
    EXPECT_EQ(bytes.size() % FRAME_BYTES, 0u);
    std::vector<std::uint64_t> hashes;
    for (std::size_t at = 0; at + FRAME_BYTES <= bytes.size(); at += FRAME_BYTES)
        hashes.push_back(fnv1a(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, FRAME_BYTES));
    return hashes;
}

}  // namespace

TEST(CaptureNative, VideoHoldsTheShowsOwnFramesShownAtFourToThree) {
    // 1 s from the title fire: 70 of the show's frames, raw from the tool.
    const Outcome raw = capture({"-q", "-ss", "30", "-t", "1", "-"});
    ASSERT_EQ(raw.code, 0) << raw.err;
    ASSERT_EQ(raw.frames.size(), 70u);
    // 320x200 shown 4:3: each pixel 320/4 : 200/3 = 5:6 as wide as high.
    // WebM's muxer writes the display size in whole pixels at the frame's
    // height, 320 * 5/6 = 266.67 as 267x200; the tool makes it 320x240.
    struct Case {
        std::vector<std::string> args;
        bool exact;
        std::string aspect;
    };
    const Case cases[] = {
        {{"n.mkv"}, true, "5:6 4:3"},                    // FFV1 in parts, joined
        {{"--encoders", "1", "n.mkv"}, true, "5:6 4:3"},  // one ffmpeg
        {{"n.avi"}, true, "5:6 4:3"},
        {{"--lossless", "n.mp4"}, true, "5:6 4:3"},
        {{"--lossless", "n.mov"}, true, "5:6 4:3"},
        {{"--lossless", "n.webm"}, true, "5:6 4:3"},
        {{"n.mp4"}, false, "5:6 4:3"},
        {{"n.mov"}, false, "5:6 4:3"},
        {{"n.webm"}, false, "5:6 4:3"},
        // A GIF's aspect byte b means (b + 15) / 64: 38 gives 53:64, the
        // nearest to 5:6 (0.828 against 0.833).
        // Its frames, at 25 a second, are compared in capture_gif_test.cpp.
        {{"n.gif"}, false, "53:64 53:40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        TempDir dir;
        std::vector<std::string> args = {"-q", "-ss", "30", "-t", "1", "--native"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = capture(args, dir.path.string());
        ASSERT_EQ(o.code, 0) << o.err;
        const fs::path file = dir.path / c.args.back();
        EXPECT_EQ(probe(file)["width"], "320");
        EXPECT_EQ(probe(file)["height"], "200");
        EXPECT_EQ(aspect(file), c.aspect);
        if (!c.exact) continue;
        const std::vector<std::uint64_t> decoded = decoded_hashes(file);
        ASSERT_EQ(decoded.size(), raw.frames.size());
        for (std::size_t j = 0; j < decoded.size(); ++j) EXPECT_EQ(decoded[j], raw.frames[j]) << "frame " << j;
    }
}

TEST(CaptureNative, PngCarriesAPhysOfSixAcrossToFiveDown) {
    const Outcome raw = capture({"-q", "-ss", "30", "--frames", "3", "-"});
    ASSERT_EQ(raw.frames.size(), 3u);
    TempDir dir;
    ASSERT_EQ(capture({"-q", "-ss", "30", "--native", "still.png"}, dir.path.string()).code, 0);
    ASSERT_EQ(capture({"-q", "-ss", "30", "--frames", "3", "--native", "f%d.png"}, dir.path.string()).code, 0);
    // pHYs: 6 pixels a unit across and 5 down, no unit: each pixel 5/6 as
    // wide as high, so 320x200 pixels measure 320/6 by 200/5, 4:3.
    const std::string phys = std::string("\0\0\0\x09pHYs\0\0\0\x06\0\0\0\x05\0", 17);
    for (const char* name : {"still.png", "f1.png", "f2.png", "f3.png"}) {
        const std::string png = read_all(dir.path / name);
        EXPECT_NE(png.find(phys), std::string::npos) << name;
        const auto image = read_png(dir.path / name);
        ASSERT_TRUE(image) << name;
        EXPECT_EQ(image->width, 320);
        EXPECT_EQ(image->height, 200);
        const std::size_t j = name[0] == 'f' ? static_cast<std::size_t>(name[1] - '1') : 0;
        EXPECT_EQ(fnv1a(image->rgb.data(), image->rgb.size()), raw.frames[j]) << name;
    }
    // Without --native a picture has no pHYs: its pixels are square.
    ASSERT_EQ(capture({"-q", "-ss", "30", "-s", "320x200", "square.png"}, dir.path.string()).code, 0);
    EXPECT_EQ(read_all(dir.path / "square.png").find("pHYs"), std::string::npos);
}

TEST(CaptureNative, IsRefusedWithTheSizesItContradicts) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"-s", "640x400"}, "--size"},
        {{"--size=320x200"}, "--size"},
        {{"--scale", "2"}, "--scale"},
        {{"--fit"}, "--fit"},
        {{"--no-aspect"}, "--no-aspect"},
    };
    for (const Case& c : cases)
        for (const char* output : {"n.mkv", "n.png"}) {
            std::vector<std::string> args = {"--native"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.emplace_back(output);
            const Outcome o = capture(args, dir.path.string());
            EXPECT_EQ(o.code, 2) << c.said;
            EXPECT_EQ(o.err, "papermoons-capture: give either --native or " + c.said + ", not both\n");
        }
    EXPECT_TRUE(dir.entries().empty());
    // Raw frames are the show's own already and say that they ignore it.
    const Outcome raw = capture({"--native", "--frames", "1", "-"}, dir.path.string());
    EXPECT_EQ(raw.code, 0);
    EXPECT_NE(raw.err.find("ignoring --native"), std::string::npos) << raw.err;
}

TEST(WebmDisplay, TheVideoTracksSizesAreFoundAndNothingPastWhatWasRead) {
    // A WebM as ffmpeg's muxer writes 320x200 at 4:3: DisplayWidth 267,
    // DisplayHeight 200, each a whole EBML element in the Tracks.
    TempDir dir;
    const fs::path made = dir.path / "made.webm";
    Launch l;
    l.program = "ffmpeg";
    l.args = {"-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=320x200:d=0.1", "-aspect", "4:3", "-c:v",
              "libvpx-vp9", made.string()};
    ASSERT_EQ(run(l).code, 0);
    const std::string file = read_all(made);
    const std::vector<std::uint8_t> head(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(file.size(), 64 << 10)));
    DisplayFields f;
    ASSERT_TRUE(find_display_fields(head, f));
    EXPECT_EQ(f.width, 267u);
    EXPECT_EQ(f.height, 200u);
    // Each value sits right after its ID (0x54B0, 0x54BA) and size byte.
    ASSERT_GE(f.width_at, 3u);
    EXPECT_EQ(head[f.width_at - 3], 0x54);
    EXPECT_EQ(head[f.width_at - 2], 0xB0);
    EXPECT_EQ(head[f.height_at - 2], 0xBA);
    // Cut anywhere: found only where both fields lie within the cut.
    for (std::size_t cut = 0; cut <= std::min<std::size_t>(head.size(), f.height_at + 64); ++cut) {
        const std::vector<std::uint8_t> part(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(cut));
        DisplayFields g;
        if (find_display_fields(part, g)) {
            EXPECT_LE(g.width_at + static_cast<std::size_t>(g.width_bytes), cut);
            EXPECT_LE(g.height_at + static_cast<std::size_t>(g.height_bytes), cut);
        }
    }
    struct Case {
        std::uint64_t value;
        int bytes;
        std::vector<std::uint8_t> expected;
    } cases[] = {{320, 2, {0x01, 0x40}}, {240, 1, {0xF0}}, {320, 1, {}}, {256, 1, {}}, {0, 0, {}}, {5, 3, {0, 0, 5}}};
    for (const Case& c : cases) EXPECT_EQ(ebml_uint(c.value, c.bytes), c.expected) << c.value << " in " << c.bytes;
}
