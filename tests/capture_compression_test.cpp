// PNG output's zlib level: one picture at the smallest, a series fast
// unless --compression says otherwise, the pixels the same at every level.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/png_deflate.h"
#include "tests/capture_support.h"

namespace {

std::uintmax_t bytes_of(const fs::path& dir, const std::string& prefix) {
    std::uintmax_t total = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) total += fs::file_size(e.path());
    return total;
}

}  // namespace

TEST(CaptureCompression, OnePictureIsSmallestAndEveryLevelHoldsTheSamePixels) {
    TempDir dir;
    const std::string d = dir.path.string();
    const auto raw = capture({"-q", "-ss", "20", "--frames", "1", "-"}, d);
    ASSERT_EQ(raw.frames.size(), 1u);
    ASSERT_EQ(capture({"-q", "-ss", "20", "-s", "320x200", "best.png"}, d).code, 0);
    for (int level = 0; level <= 9; ++level) {
        char name[16];
        std::snprintf(name, sizeof name, "l%d.png", level);
        ASSERT_EQ(capture({"-q", "-ss", "20", "-s", "320x200", "--compression", std::to_string(level), name}, d).code, 0);
        const auto image = read_png(dir.path / name);
        ASSERT_TRUE(image) << name;
        EXPECT_EQ(fnv1a(image->rgb.data(), image->rgb.size()), raw.frames[0]) << name;

    }
    // One picture is at level 9 unless told; a level is taken only where it
    // is smaller than the fast encoding of a series (level 0 never is). At
    // the default size, blocks of 5x6 pixels, level 9 is much smaller.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--frames", "1", "fast%d.png"}, {"big.png"}, {"--compression", "1", "l1big.png"}}) {
        std::vector<std::string> a = {"-q", "-ss", "20"};
        a.insert(a.end(), args.begin(), args.end());
        ASSERT_EQ(capture(a, d).code, 0) << args.back();
    }
    const auto size = [&](const char* name) { return fs::file_size(dir.path / name); };
    EXPECT_EQ(size("best.png"), size("l9.png"));
    EXPECT_LT(size("big.png") * 10, size("fast1.png") * 8);
    EXPECT_LT(size("big.png"), size("l1big.png"));
    ASSERT_EQ(capture({"-q", "-ss", "20", "-s", "320x200", "--frames", "1", "small%d.png"}, d).code, 0);
    EXPECT_EQ(size("l0.png"), size("small1.png"));
}

TEST(CaptureCompression, ASeriesTakesALevelForSmallerFilesOfTheSameFrames) {
    TempDir dir;
    const std::string d = dir.path.string();
    ASSERT_EQ(capture({"-q", "-ss", "20", "-t", "0.1", "fast%02d.png"}, d).code, 0);
    ASSERT_EQ(capture({"-q", "-ss", "20", "-t", "0.1", "--compression", "9", "small%02d.png"}, d).code, 0);
    EXPECT_LT(bytes_of(dir.path, "small") * 10, bytes_of(dir.path, "fast") * 8);  // at least a fifth smaller
    for (int n = 1; n <= 7; ++n) {
        char fast[16], small[16];
        std::snprintf(fast, sizeof fast, "fast%02d.png", n);
        std::snprintf(small, sizeof small, "small%02d.png", n);
        const auto a = read_png(dir.path / fast), b = read_png(dir.path / small);
        ASSERT_TRUE(a && b) << n;
        EXPECT_TRUE(a->rgb == b->rgb) << n;
        EXPECT_EQ(a->palette_entries, b->palette_entries) << n;
    }
    // Other outputs say that they ignore it.
    const Outcome o = capture({"-t", "0.1", "--compression", "9", "x.mkv"}, d);
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(o.err.find("ignoring --compression: only PNG output takes it"), std::string::npos) << o.err;
}

TEST(CaptureCompression, WhatIsNoWholePngIsRefused) {
    // The smallest PNG: 1x1, grey, 8 bits, one IDAT of a zero filter byte and one pixel.
    const std::vector<std::uint8_t> png = {
        137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0,
        0x3a, 0x7e, 0x9b, 0x55, 0, 0, 0, 10, 'I', 'D', 'A', 'T', 0x78, 0x01, 0x63, 0x60, 0, 0, 0, 2, 0, 1,
        0x73, 0x75, 0x01, 0x18, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(recompress_png(png.data(), png.size(), 9, out));
    EXPECT_EQ(out, png);  // nothing smaller to be had: the very bytes
    for (std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{20}, std::size_t{45}, png.size() - 1})
        EXPECT_FALSE(recompress_png(png.data(), cut, 9, out)) << cut;
    std::vector<std::uint8_t> damaged = png;
    damaged[43] ^= 0xff;  // inside the deflated data
    EXPECT_FALSE(recompress_png(damaged.data(), damaged.size(), 9, out));
}
