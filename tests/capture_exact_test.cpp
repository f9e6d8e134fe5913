// The exact outputs as their readers decode them: every pixel the show's,
// when the frames reach ffmpeg small and are enlarged there, and when PNG
// frames are encoded side by side from the show's own frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "capture/png_frames.h"
#include "capture/prepared.h"
#include "tests/capture_support.h"
#include "capture/writers.h"
#include "capture/yuv.h"
#include "tests/reference/frames.h"
#include "tests/reference/yuv420.h"

namespace {

// A file that can't be opened gives an empty vector rather than an error, so callers compare the
// size with what they expect before they index into the bytes.
std::vector<std::uint8_t> file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Packs one pixel as 0xRRGGBB: bytes 1, 2, 3 become 0x010203, and black is 0. The argument is a
// pixel index, not a byte offset; the factor of 3 is applied here.
std::uint32_t colour_at(const std::vector<std::uint8_t>& rgb, std::size_t pixel) {
    return static_cast<std::uint32_t>(rgb[3 * pixel]) << 16 | static_cast<std::uint32_t>(rgb[3 * pixel + 1]) << 8 |
           rgb[3 * pixel + 2];
}

// The raw frames of one capture serve as the source for every case. Each case writes its own file,
// has ffmpeg decode it to plain RGB, and compares every byte with the source pixel its block was
// enlarged from.
TEST(CaptureExact, VideoAtWholeMultiplesDecodesToBlocksOfTheShowsPixels) {
    // The title fire, many colours a frame. At 35 per second from 30 s output
    // frame j shows timeline frame 2101 + 2j, which is raw frame 2j from 30 s.
    const Outcome raw = capture({"-q", "-ss", "30", "-t", "0.2", "-"}, ".", 14);
    ASSERT_EQ(raw.code, 0) << raw.err;
    // The loop below reads kept[2 * j] up to index 12, so a short capture has to stop the test
    // here.
    ASSERT_EQ(raw.kept.size(), 14u);
    struct Case {
        std::string output;
        std::vector<std::string> args;
        int width, height;
    } cases[] = {
        {"clip.mkv", {}, 1600, 1200},
        {"clip.avi", {"-s", "960x800"}, 960, 800},
        {"clip.mkv", {"-s", "3200x2400"}, 3200, 2400},
        {"clip.mp4", {"--lossless"}, 1600, 1200},
        {"clip.webm", {"--lossless", "--no-aspect", "--scale", "2"}, 640, 400},
        {"clip.gif", {}, 960, 800},
        {"clip.gif", {"--no-aspect", "--scale", "2"}, 640, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        // File names recur among the cases (clip.mkv and clip.gif twice), so each case gets a
        // directory of its own and can't pick up an earlier one's output.
        TempDir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "-r", "35", "-ss", "30", "-t", "0.2", c.output});
        const Outcome o = capture(args, dir.path.string());
        ASSERT_EQ(o.code, 0) << o.err;

        // Raw rgb24 output has no header and no padding: the frames simply follow one another, so
        // frame j starts at j times the frame size.
        Launch decode;
        decode.program = "ffmpeg";
        decode.args = {"-v", "error", "-i", (dir.path / c.output).string(), "-f", "rawvideo", "-pix_fmt", "rgb24",
                       (dir.path / "decoded.rgb").string()};
        const Outcome d = run(decode);
        ASSERT_EQ(d.code, 0) << d.err;
        const std::vector<std::uint8_t> decoded = file_bytes(dir.path / "decoded.rgb");
        const std::size_t frame = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 3;
        // The size checks the frame count as well as the picture size: 1600x1200 takes 5,760,000
        // bytes a frame, and 0.2 s at 35 per second is 7 frames. It also keeps the indexing below
        // in range.
        ASSERT_EQ(decoded.size(), 7 * frame);
        // Width and height are enlarged separately, so blocks needn't be square: 1600x1200 gives 5
        // by 6, 960x800 gives 3 by 4 and 640x400 gives 2 by 2. Dividing an output coordinate by
        // the block size leads back to the source pixel; at 1600x1200, x = 14 belongs to source
        // column 2.
        const int block_w = c.width / 320, block_h = c.height / 200;
        for (std::size_t j = 0; j < 7; ++j) {
            const std::vector<std::uint8_t>& source = raw.kept[2 * j];
            // Mismatches are counted and checked once a frame; an expectation for each byte could
            // print millions of failures.
            std::size_t mismatches = 0;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    for (int k = 0; k < 3; ++k)
                        mismatches += decoded[j * frame + (static_cast<std::size_t>(y) * c.width + x) * 3 + k] !=
                                      source[(static_cast<std::size_t>(y / block_h) * 320 + x / block_w) * 3 + k];
            EXPECT_EQ(mismatches, 0u) << "frame " << j;
        }
    }
}

// The raw frames go through the reference conversion to give the expected bytes. The same stretch
// is then captured to clip.mp4 with a shell script in ffmpeg's place, which stores whatever
// arrives on its standard input.
TEST(CaptureExact, FramesLargerThanThePipeReachFfmpegByteForByte) {
    // yuv420p frames of 1600x1200 (2.88 MB) are several times what the pipe
    // to ffmpeg holds; a stand-in takes them, and each must be the show's
    // frame converted, none changed while on its way.
    const Outcome raw = capture({"-q", "-ss", "30", "-t", "0.2", "-"}, ".", 14);
    ASSERT_EQ(raw.code, 0) << raw.err;
    ASSERT_EQ(raw.kept.size(), 14u);
    // 4:2:0 takes one and a half bytes a pixel: a full plane of luma and two chroma planes of a
    // quarter each, here 2,880,000 bytes.
    const std::size_t frame = 1600 * 1200 * 3 / 2;
    std::vector<std::uint8_t> expected(7 * frame);
    for (std::size_t j = 0; j < 7; ++j)
        rgb_to_yuv420_reference(raw.kept[2 * j].data(), 320, 200, 1600, 1200, expected.data() + j * frame);
    // One reader takes the frames as fast as it can, one 64 KiB at a time
    // with pauses, so that a frame's last part waits in the pipe.
    const std::string slow = "while n=$(dd bs=65536 count=1 status=none | tee -a frames.yuv | wc -c); "
                             "[ \"$n\" -gt 0 ]; do sleep 0.002; done";
    // In the slow reader, dd takes at most 64 KiB a round, tee appends it to frames.yuv and wc
    // counts it; a count of 0 means the input has ended and stops the loop.
    for (const std::string& reader : {std::string("exec cat >frames.yuv"), slow}) {
        SCOPED_TRACE(reader);
        // The script lives apart from the working directory, which receives only what the run
        // itself writes.
        TempDir dir, bin;
        // The stream is a temporary, so the script is flushed and closed at the end of this
        // statement, before anything runs it. Streaming a path writes it in double quotes, which
        // keeps it one word for the shell's cd.
        std::ofstream(bin.path / "ffmpeg") << "#!/bin/sh\ncd " << dir.path << " || exit 1\n" << reader << "\n";
        // Without the execute permission the script couldn't be started by name.
        fs::permissions(bin.path / "ffmpeg", fs::perms::owner_all);
        Launch l;
        l.args = {"-q", "-r", "35", "-ss", "30", "-t", "0.2", "clip.mp4"};
        l.dir = dir.path.string();
        // The script's directory comes first, so a search for ffmpeg finds it before an installed
        // one. The system directories stay in the list because the script needs cat, dd, tee, wc
        // and sleep.
        l.path_variable = bin.path.string() + ":/usr/bin:/bin";
        l.kill_after = 60;
        const Outcome o = run(l);
        ASSERT_EQ(o.code, 0) << o.err;
        const std::vector<std::uint8_t> got = file_bytes(dir.path / "frames.yuv");
        // Both ranges compared below are cut by offset, so a shorter file would be read past its
        // end.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t j = 0; j < 7; ++j)
            EXPECT_TRUE(std::equal(got.begin() + static_cast<std::ptrdiff_t>(j * frame),
                                   got.begin() + static_cast<std::ptrdiff_t>((j + 1) * frame),
                                   expected.begin() + static_cast<std::ptrdiff_t>(j * frame)))
                << "frame " << j;
    }
}

// Each file is decoded and its hash compared with that of the timeline frame its number stands
// for, so frames written under each other's names show up as wrong hashes.
TEST(CapturePng, ASeriesEncodedSideBySideIsWrittenInOrder) {
    // One second of the fire: output frame j is timeline frame 2101 + j.
    const std::vector<std::uint64_t> timeline = timeline_hashes(2170);
    TempDir dir;
    const Outcome o = capture({"-q", "--no-aspect", "-ss", "30", "-t", "1", "%02d.png"}, dir.path.string());
    ASSERT_EQ(o.code, 0) << o.err;
    // Counting the directory's entries catches a missing frame and also a leftover file that
    // doesn't belong to the series.
    ASSERT_EQ(dir.entries().size(), 70u);
    for (int j = 0; j < 70; ++j) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d.png", j + 1);
        const auto image = read_png(dir.path / name);
        ASSERT_TRUE(image) << name;
        // File numbers and timeline frames count from 1, the vector from 0: 01.png is frame 2101
        // at index 2100, and 70.png is frame 2170 at index 2169, the last one asked for.
        EXPECT_EQ(fnv1a(image->rgb.data(), image->rgb.size()), timeline[2100 + static_cast<std::size_t>(j)]) << name;
    }
}

// The test works out which source pixels remain visible at each size, collects their colours
// together with the border's black, and expects a palette of exactly that many entries.
TEST(CapturePng, PaletteHoldsTheColoursOfTheShownPixelsOnly) {
    const Outcome raw = capture({"-q", "-ss", "30", "--frames", "1", "-"}, ".", 1);
    ASSERT_EQ(raw.code, 0) << raw.err;
    ASSERT_EQ(raw.kept.size(), 1u);
    const std::vector<std::uint8_t>& source = raw.kept[0];
    struct Case {
        std::vector<std::string> args;
        int width, height, picture_width, picture_height;
    } cases[] = {
        // Every other row and column: half the pixels are never shown.
        {{"--no-aspect", "-s", "160x100"}, 160, 100, 160, 100},
        // 200x125 centred in 200x200, black above and below.
        {{"--no-aspect", "-s", "200x200", "--fit"}, 200, 200, 200, 125},
        // 480x240 beside black in 720x240.
        {{"--no-aspect", "-s", "720x240", "--fit"}, 720, 240, 384, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        TempDir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "-ss", "30", "--frames", "1", "f%d.png"});
        const Outcome o = capture(args, dir.path.string());
        ASSERT_EQ(o.code, 0) << o.err;
        const auto image = read_png(dir.path / "f1.png");
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, c.width);
        ASSERT_EQ(image->height, c.height);
        // The division rounds down, so an odd remainder goes below or to the right: 125 rows in
        // 200 leave 37 above and 38 below. A picture 384 wide in 720 starts at column 168.
        const int left = (c.width - c.picture_width) / 2, top = (c.height - c.picture_height) / 2;
        std::set<std::uint32_t> colours;
        std::size_t mismatches = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const int px = x - left, py = y - top;
                // Anything outside the picture is black, which is 0 in colour_at's packing.
                std::uint32_t expected = 0;
                if (px >= 0 && px < c.picture_width && py >= 0 && py < c.picture_height) {
                    // Takes the source pixel under the centre of the output pixel, in whole
                    // numbers. At 160 wide, px = 0 gives 320 / 320 = 1 and px = 1 gives 3, so the
                    // odd columns are shown. At 384 wide the last pixel, 383, gives 319, still
                    // inside the row.
                    const int sx = (2 * px + 1) * 320 / (2 * c.picture_width);
                    const int sy = (2 * py + 1) * 200 / (2 * c.picture_height);
                    expected = colour_at(source, static_cast<std::size_t>(sy) * 320 + static_cast<std::size_t>(sx));
                }
                // Border pixels are entered too, so black counts once whether it comes from the
                // border, the picture or both.
                colours.insert(expected);
                mismatches += colour_at(image->rgb, static_cast<std::size_t>(y) * c.width + x) != expected;
            }
        EXPECT_EQ(mismatches, 0u);
        EXPECT_EQ(image->colour_type, 3) << "not colour-mapped";
        // A palette that kept colours of source pixels not shown, or listed a colour twice, would
        // be larger than this set.
        EXPECT_EQ(image->palette_entries, static_cast<int>(colours.size()));
    }
}

// One frame made by png_frame, as a reader decodes it.
Image encode_and_read(const PixelBuffer& pixels, const DacColours& dac, int width, int height, int picture_width,
                      int picture_height) {
    const std::unique_ptr<PreparedFrame> frame = png_frame(width, height, picture_width, picture_height);
    // The encoded bytes depend on the pixels and colours given here, so this comes before data()
    // and size() are read.
    frame->prepare(pixels, dac);
    TempDir dir;
    // The temporary stream closes at the end of the statement, so the whole file is on disk when
    // read_png opens it.
    std::ofstream(dir.path / "f.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(frame->data()), static_cast<std::streamsize>(frame->size()));
    const auto image = read_png(dir.path / "f.png");
    // A fatal assertion can't be used in a function that returns a value. After a failed decode
    // the caller gets an empty Image, and its own comparisons fail instead of an empty result
    // being dereferenced.
    EXPECT_TRUE(image);
    return image ? *image : Image{};
}

TEST(PngFrame, ColourCountsAtTheLimits) {
    PixelBuffer pixels;
    // 7 is odd, so its multiples modulo 256 pass through all 256 values before repeating: any 256
    // pixels in a row use every palette index once. The colour counts below rely on this.
    for (int i = 0; i < 64000; ++i) pixels.pixels[i] = static_cast<std::uint8_t>(i * 7);
    struct Case {
        const char* what;
        int width, picture_width;
        int entries;  // the palette's; -1: no palette, RGB
        int colour_type, bit_depth;
    } cases[] = {
        {"256 colours", 320, 320, 256, 3, 8},
        {"256 colours and a border: 257, stored as RGB", 400, 320, -1, 2, 8},
    };
    DacColours dac;
    // Red holds the low six bits of the index and green the rest plus 1, so no two entries agree:
    // entry 200 becomes 8, 4, 9. As green is at least 1, a black border is always a further
    // colour, the 257th.
    for (int i = 0; i < 256; ++i) {  // 256 different colours, none black
        dac[i][0] = static_cast<std::uint8_t>(i & 63);
        dac[i][1] = static_cast<std::uint8_t>((i >> 6) + 1);
        dac[i][2] = 9;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image image = encode_and_read(pixels, dac, c.width, 200, c.picture_width, 200);
        EXPECT_EQ(image.palette_entries, c.entries);
        EXPECT_EQ(image.colour_type, c.colour_type);
        EXPECT_EQ(image.bit_depth, c.bit_depth);
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(c.width) * 200 * 3);
        // The scaler is given the picture's size and the renderer the whole frame's; in the second
        // case 80 of the 400 columns are border.
        render_frame_reference(pixels, dac, make_scaler(c.picture_width, 200), c.width, 200, expected.data());
        EXPECT_EQ(image.rgb, expected);
    }

    // Entries of one colour share its place: two colours, one bit a pixel.
    for (auto& entry : dac) entry[0] = entry[1] = entry[2] = 0;
    // Two separate indexes get the same brightest white while the other 254 stay black, so a
    // palette built by index instead of by colour would have far more than two entries.
    dac[7][0] = dac[7][1] = dac[7][2] = 63;
    dac[200][0] = dac[200][1] = dac[200][2] = 63;
    const Image two = encode_and_read(pixels, dac, 640, 400, 640, 400);
    EXPECT_EQ(two.palette_entries, 2);
    EXPECT_EQ(two.bit_depth, 1);
    std::vector<std::uint8_t> expected(640 * 400 * 3);
    render_frame_reference(pixels, dac, make_scaler(640, 400), 640, 400, expected.data());
    EXPECT_EQ(two.rgb, expected);

    // Fewer bits an index, packed into rows whose width is no whole number
    // of bytes, at sizes whose rows seldom repeat and whose rows mostly do.
    struct Packed {
        // A PNG index takes 1, 2, 4 or 8 bits: 3 colours are too many for one bit, 16 just fill
        // four bits, and 17 need eight.
        int colours, bit_depth;
    } packed[] = {{3, 2}, {16, 4}, {17, 8}};
    struct Size {
        // At 2 bits a pixel, 333 pixels fill 83 and a quarter bytes, so the last byte of a row is
        // partly padding. Stretching 200 source rows to 211 repeats few of them; at 1199 most rows
        // equal the one above.
        int width, height;
    } sizes[] = {{333, 211}, {1601, 1199}};
    for (const Packed& p : packed)
        for (const Size size : sizes) {
            SCOPED_TRACE(std::to_string(p.colours) + " colours at " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            for (int i = 0; i < 256; ++i) {
                // Red runs from 1 to the number of colours, so the colours differ from one another
                // and none is black.
                dac[i][0] = static_cast<std::uint8_t>(1 + i % p.colours);
                dac[i][1] = dac[i][2] = 0;
            }
            const Image image = encode_and_read(pixels, dac, size.width, size.height, size.width, size.height);
            EXPECT_EQ(image.palette_entries, p.colours);
            EXPECT_EQ(image.bit_depth, p.bit_depth);
            std::vector<std::uint8_t> want(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 3);
            render_frame_reference(pixels, dac, make_scaler(size.width, size.height), size.width, size.height,
                                   want.data());
            EXPECT_EQ(image.rgb, want);
        }
}

// The frame is compared with the reference renderer's RGB at 320x200, byte by byte with red and
// blue exchanged and a zero in fourth place.
TEST(PreparedFrames, Bgr0IsTheShowsFrameInBlueGreenRedAndZero) {
    // With a fixed seed the generator yields the same sequence on every run, so a failure can be
    // repeated.
    std::mt19937 random(3);
    PixelBuffer pixels;
    DacColours dac;
    // One object serves all three rounds, so anything left over from the previous frame would show
    // as a mismatch.
    const std::unique_ptr<PreparedFrame> frame = bgr0_frame();
    std::vector<std::uint8_t> rgb(64000 * 3);
    for (int round = 0; round < 3; ++round) {
        for (auto& p : pixels.pixels) p = static_cast<std::uint8_t>(random());
        // Colour components are kept to six bits, 0 to 63.
        for (auto& entry : dac)
            for (auto& c : entry) c = static_cast<std::uint8_t>(random() % 64);
        frame->prepare(pixels, dac);
        render_frame_reference(pixels, dac, make_scaler(320, 200), 320, 200, rgb.data());
        ASSERT_EQ(frame->size(), 64000u * 4);
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < 64000; ++i)
            mismatches += frame->data()[4 * i] != rgb[3 * i + 2] || frame->data()[4 * i + 1] != rgb[3 * i + 1] ||
                          frame->data()[4 * i + 2] != rgb[3 * i] || frame->data()[4 * i + 3] != 0;
        EXPECT_EQ(mismatches, 0u) << "round " << round;
    }
}

TEST(YuvFrames, SameAsThePlainConversionSampleForSample) {
    // Random pictures, and the show's own kind: blocks of a few colours.
    std::mt19937 random(11);
    std::vector<std::uint8_t> noise(320 * 200 * 3), blocks(320 * 200 * 3);
    for (auto& v : noise) v = static_cast<std::uint8_t>(random());
    // Makes blocks 5 pixels wide and 8 rows high; the cast keeps each value modulo 256. The pixel
    // at row 8, column 10 has 1 + 2 = 3, so its components are 111, 222 and 333 - 256 = 77.
    for (std::size_t i = 0; i < 320 * 200; ++i)
        for (int c = 0; c < 3; ++c) blocks[3 * i + c] = static_cast<std::uint8_t>((i / 320 / 8 + i % 320 / 5) * 37 * (c + 1));
    struct Size {
        // Both sides are even throughout, since 4:2:0 halves the chroma each way. The list covers
        // the source size, whole multiples, a multiple that differs by direction (960x800), a
        // picture of a single chroma sample (2x2) and a size that is no whole multiple (646x402).
        int width, height;
    } sizes[] = {{320, 200}, {640, 400}, {960, 600}, {1600, 1200}, {3200, 2400}, {960, 800}, {2, 2}, {646, 402}};
    YuvScratch scratch;  // kept from one size to the next, as between frames
    // The sizes rise to 3200x2400, fall to 2x2 and rise again, and the second picture starts over
    // with the same scratch, so contents kept from another size or picture would surface as
    // mismatches.
    for (const auto& picture : {noise, blocks})
        for (const Size size : sizes) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
            const std::size_t bytes = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 3 / 2;
            std::vector<std::uint8_t> got(bytes), expected(bytes);
            rgb_to_yuv420(picture.data(), 320, 200, size.width, size.height, got.data(), scratch);
            rgb_to_yuv420_reference(picture.data(), 320, 200, size.width, size.height, expected.data());
            std::size_t mismatches = 0;
            for (std::size_t i = 0; i < bytes; ++i) mismatches += got[i] != expected[i];
            EXPECT_EQ(mismatches, 0u);
        }
}

}  // namespace
