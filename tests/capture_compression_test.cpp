// PNG output's zlib level: one picture at the best, a series at the fast
// encoding unless --compression says otherwise, the pixels the same at
// every level. The level a file was written at is read from its zlib
// header, and what level 9 can make of its picture data is worked out here
// with zlib itself.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/capture_support.h"

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t be32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<unsigned char>(s[at + 3]);
}

// The zlib stream of a PNG: its IDAT chunks joined.
std::string picture_data(const fs::path& file) {
    const std::string png = read_all(file);
    std::string data;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32(png, at);
        if (png.compare(at + 4, 4, "IDAT") == 0) data += png.substr(at + 8, length);
        at += 12 + length;
    }
    return data;
}

// The compression level zlib writes into a stream's header: 0 for its
// fastest (and for the run-length strategy), 1 fast, 2 default, 3 best.
int header_level(const std::string& zlib) { return zlib.size() < 2 ? -1 : static_cast<unsigned char>(zlib[1]) >> 6; }

// The same picture data (the filtered rows) deflated again at level 9.
std::size_t best_size(const std::string& zlib) {
    std::vector<unsigned char> rows(64u << 20);
    uLongf size = static_cast<uLongf>(rows.size());
    EXPECT_EQ(uncompress(rows.data(), &size, reinterpret_cast<const Bytef*>(zlib.data()), zlib.size()), Z_OK);
    std::vector<unsigned char> again(compressBound(size));
    uLongf again_size = static_cast<uLongf>(again.size());
    EXPECT_EQ(compress2(again.data(), &again_size, rows.data(), size, 9), Z_OK);
    return again_size;
}

std::string numbered(const char* prefix, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%02d.png", prefix, n);
    return name;
}

}  // namespace

TEST(CaptureCompression, OnePictureIsAtTheBestLevelWithThePixelsOfEveryLevel) {
    TempDir dir;
    const std::string d = dir.path.string();
    const auto raw = capture({"-q", "-ss", "20", "--frames", "1", "-"}, d);
    ASSERT_EQ(raw.frames.size(), 1u);
    for (int level = 0; level <= 9; ++level) {
        char name[16];
        std::snprintf(name, sizeof name, "l%d.png", level);
        ASSERT_EQ(capture({"-q", "-ss", "20", "-s", "320x200", "--compression", std::to_string(level), name}, d).code, 0);
        const auto image = read_png(dir.path / name);
        ASSERT_TRUE(image) << name;
        EXPECT_EQ(fnv1a(image->rgb.data(), image->rgb.size()), raw.frames[0]) << name;
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"still.png"}, {"--frames", "1", "fast%02d.png"}}) {
        std::vector<std::string> a = {"-q", "-ss", "20"};
        a.insert(a.end(), args.begin(), args.end());
        ASSERT_EQ(capture(a, d).code, 0) << args.back();
    }
    // At the default size the still is written at level 9, a series'
    // frame with the run-length strategy; the still is the smaller, and
    // no larger than zlib's level 9 makes of the same rows.
    const std::string still = picture_data(dir.path / "still.png"), fast = picture_data(dir.path / "fast01.png");
    EXPECT_EQ(header_level(still), 3);
    EXPECT_EQ(header_level(fast), 0);
    EXPECT_LT(still.size(), fast.size());
    EXPECT_LE(still.size(), best_size(still));
    const auto a = read_png(dir.path / "still.png"), b = read_png(dir.path / "fast01.png");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->rgb == b->rgb);
    // A level is taken only where it is smaller than the fast encoding, which
    // level 0 (stored, no compression) never is.
    EXPECT_NE(header_level(picture_data(dir.path / "l0.png")), 0);
    EXPECT_LT(fs::file_size(dir.path / "l0.png"), FRAME_BYTES / 3);
}

TEST(CaptureCompression, ASeriesKeepsTheFastEncodingUnlessAskedAndLevelNineIsNoLarger) {
    TempDir dir;
    const std::string d = dir.path.string();
    ASSERT_EQ(capture({"-q", "-ss", "20", "-t", "0.1", "fast%02d.png"}, d).code, 0);
    ASSERT_EQ(capture({"-q", "-ss", "20", "-t", "0.1", "--compression", "9", "best%02d.png"}, d).code, 0);
    std::uintmax_t fast_total = 0, best_total = 0;
    for (int n = 1; n <= 7; ++n) {
        const std::string fast = picture_data(dir.path / numbered("fast", n));
        const std::string best = picture_data(dir.path / numbered("best", n));
        EXPECT_EQ(header_level(fast), 0) << n;  // the series' own encoding, as fast as before
        EXPECT_LE(best.size(), fast.size()) << n;
        fast_total += fs::file_size(dir.path / numbered("fast", n));
        best_total += fs::file_size(dir.path / numbered("best", n));
        const auto a = read_png(dir.path / numbered("fast", n)), b = read_png(dir.path / numbered("best", n));
        ASSERT_TRUE(a && b) << n;
        EXPECT_TRUE(a->rgb == b->rgb) << n;
        EXPECT_EQ(a->palette_entries, b->palette_entries) << n;
    }
    // The title's frames have room for zlib's match search.
    EXPECT_LT(best_total, fast_total);
    // Other outputs say that they ignore it.
    const Outcome o = capture({"-t", "0.1", "--compression", "9", "x.mkv"}, d);
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(o.err.find("ignoring --compression: only PNG output takes it"), std::string::npos) << o.err;
    for (const char* bad : {"10", "-1", "x", ""}) {
        const Outcome refused = capture({"--compression", bad, "y.png"}, d);
        EXPECT_EQ(refused.code, 2) << bad;
        EXPECT_EQ(refused.err, std::string("papermoons-capture: invalid value '") + bad +
                                   "' for --compression: expected a whole number from 0 to 9\n")
            << bad;
    }
}
