// The colour tags of the files the capture tool writes, as ffprobe reads them.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/capture_support.h"

TEST(CaptureTags, RgbAndYuvVideoSayTheirColoursInFull) {
    // RGB: sRGB primaries and transfer, no matrix, full range; yuv420p:
    // BT.709 in studio range.
    const std::string rgb = "bt709|iec61966-2-1|gbr|pc\n", yuv = "bt709|bt709|bt709|tv\n";
    struct Case {
        std::vector<std::string> args;
        std::string tags;
    };
    const Case cases[] = {
        {{"t.mkv"}, rgb},
        {{"--encoders", "1", "t.mkv"}, rgb},
        {{"--lossless", "t.mp4"}, rgb},
        {{"--lossless", "t.mov"}, rgb},
        {{"--lossless", "t.webm"}, rgb},
        {{"t.mp4"}, yuv},
        {{"t.mov"}, yuv},
        {{"t.webm"}, yuv},
        // The show's own frames: the same tags at 320x200.
        {{"--native", "t.mkv"}, rgb},
        {{"--native", "--lossless", "t.webm"}, rgb},
        {{"--native", "t.mp4"}, yuv},
        {{"--native", "t.webm"}, yuv},
        // Sizes that are no whole multiple, which ffmpeg's scaler converts.
        {{"-s", "640x480", "t.mp4"}, yuv},
        {{"-s", "640x480", "--lossless", "t.mp4"}, rgb},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> args = {"-q", "-t", "0.5"};
        if (std::find(c.args.begin(), c.args.end(), "--native") == c.args.end() &&
            std::find(c.args.begin(), c.args.end(), "-s") == c.args.end())
            args.insert(args.end(), {"-s", "640x400"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(capture(args, dir.path.string()).code, 0) << c.args.back();
        Launch l;
        l.program = "ffprobe";
        l.args = {"-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=color_primaries,color_transfer,color_space,color_range", "-of", "compact=p=0:nk=1",
                  (dir.path / c.args.back()).string()};
        const Outcome o = run(l);
        ASSERT_EQ(o.code, 0) << o.err;
        // ffprobe's order: range, space, transfer, primaries.
        std::vector<std::string> f;
        std::string field;
        for (char ch : o.out_text) {
            if (ch == '|' || ch == '\n') {
                f.push_back(field);
                field.clear();
            } else {
                field.push_back(ch);
            }
        }
        ASSERT_EQ(f.size(), 4u) << o.out_text;
        EXPECT_EQ(f[3] + "|" + f[2] + "|" + f[1] + "|" + f[0] + "\n", c.tags) << c.args.back();
    }
}

TEST(CaptureTags, PngSaysItsColoursAreSrgb) {
    // PNG's sRGB chunk (rendering intent perceptual, 0), right after the
    // header and before the palette, as the format wants, in a series and in
    // one picture alike.
    TempDir dir;
    ASSERT_EQ(capture({"-q", "--frames", "2", "-ss", "30", "f%d.png"}, dir.path.string()).code, 0);
    ASSERT_EQ(capture({"-q", "-ss", "30", "still.png"}, dir.path.string()).code, 0);
    for (const char* name : {"f1.png", "f2.png", "still.png"}) {
        std::ifstream in(dir.path / name, std::ios::binary);
        const std::string png{std::istreambuf_iterator<char>(in), {}};
        const std::size_t srgb = png.find(std::string("\0\0\0\x01sRGB\0", 9));
        ASSERT_NE(srgb, std::string::npos) << name;
        EXPECT_EQ(srgb, 8u + 25u) << name;  // the signature, then IHDR's 13 bytes and its 12 of length, type and CRC
        EXPECT_LT(srgb, png.find("PLTE")) << name;
    }
}
