// The GIF writer: its LZW codes and its images read back by a decoder of
// this file's own and by ffmpeg, and the tool's GIFs decoded frame by frame
// at their rate against the show's frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "capture/gif_encoder.h"
#include "capture/gif_lzw.h"
#include "tests/capture_support.h"

namespace {

std::vector<std::uint8_t> file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct LzwCounts {
    std::size_t clears = 0;   // clear codes after the first
    std::size_t repeats = 0;  // strings added that the table already held
};

// LZW as a GIF reader undoes it, written from the format: codes from the
// lowest bit up, a clear code that resets the table and the width, each
// code after the first adding the previous string plus the first index of
// this one, the width growing when the next free code reaches it, and no
// additions once 4096 codes are taken. Returns nothing on a malformed
// stream. data starts at the minimum code size byte; at ends past the
// terminating empty block; counts, where given, what the codes did besides
// giving pixels.
std::optional<std::vector<std::uint8_t>> lzw_decode(const std::vector<std::uint8_t>& data, std::size_t& at,
                                                    LzwCounts* counts = nullptr) {
    if (at >= data.size()) return std::nullopt;
    const int min_size = data[at++];
    if (min_size < 2 || min_size > 8) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    while (at < data.size() && data[at] != 0) {
        const std::size_t n = data[at];
        if (at + 1 + n > data.size()) return std::nullopt;
        bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at + 1),
                     data.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
        at += 1 + n;
    }
    if (at >= data.size()) return std::nullopt;
    ++at;
    const int clear = 1 << min_size, end = clear + 1;
    std::vector<std::vector<std::uint8_t>> table;
    std::set<std::string> held;  // the strings added since the clear, where counted
    auto reset = [&] {
        table.clear();
        held.clear();
        for (int i = 0; i < clear; ++i) table.push_back({static_cast<std::uint8_t>(i)});
        table.push_back({});
        table.push_back({});
    };
    reset();
    int width = min_size + 1;
    std::size_t bit = 0;
    std::optional<std::vector<std::uint8_t>> previous;
    std::vector<std::uint8_t> out;
    for (;;) {
        if (bit + static_cast<std::size_t>(width) > bytes.size() * 8) return std::nullopt;  // no end code
        int code = 0;
        for (int b = 0; b < width; ++b, ++bit) code |= ((bytes[bit / 8] >> (bit % 8)) & 1) << b;
        if (code == clear) {
            if (counts != nullptr && bit > static_cast<std::size_t>(width)) ++counts->clears;
            reset();
            width = min_size + 1;
            previous.reset();
            continue;
        }
        if (code == end) return out;
        std::vector<std::uint8_t> string;
        if (code < static_cast<int>(table.size()) && code != clear && code != end) {
            string = table[static_cast<std::size_t>(code)];
            if (previous && table.size() < 4096) {
                std::vector<std::uint8_t> added = *previous;
                added.push_back(string[0]);
                if (counts != nullptr && !held.emplace(added.begin(), added.end()).second) ++counts->repeats;
                table.push_back(added);
            }
        } else if (code == static_cast<int>(table.size()) && previous && table.size() < 4096) {
            string = *previous;
            string.push_back((*previous)[0]);
            if (counts != nullptr) held.emplace(string.begin(), string.end());
            table.push_back(string);
        } else {
            return std::nullopt;
        }
        out.insert(out.end(), string.begin(), string.end());
        previous = string;
        if (static_cast<int>(table.size()) == (1 << width) && width < 12) ++width;
    }
}

struct GifImage {
    int left, top, width, height;
    int table_entries;  // of its local colour table; 0: none
    int min_code_size;
    bool transparent;
    int transparent_index;
    int disposal;
    int delay;
    std::size_t redrawn;  // pixels drawn in the colour the canvas had there
};

// A GIF read whole: its images and, after each, the canvas it leaves
// (0xRRGGBB a pixel).
struct DecodedGif {
    int width = 0, height = 0;
    bool global_table = false;
    int loops = -1;  // the NETSCAPE2.0 loop count; -1: none
    std::vector<GifImage> images;
    std::vector<std::vector<std::uint32_t>> canvases;
};

std::optional<DecodedGif> decode_gif(const std::vector<std::uint8_t>& d) {
    if (d.size() < 13 || std::memcmp(d.data(), "GIF89a", 6) != 0) return std::nullopt;
    DecodedGif g;
    g.width = d[6] | d[7] << 8;
    g.height = d[8] | d[9] << 8;
    g.global_table = (d[10] & 0x80) != 0;
    if (g.global_table) return std::nullopt;  // not one this writer makes
    std::vector<std::uint32_t> canvas(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height), 0);
    std::size_t at = 13;
    GifImage next{};
    while (at < d.size() && d[at] != 0x3B) {
        if (d[at] == 0x21 && at + 2 < d.size()) {
            const int label = d[at + 1];
            at += 2;
            if (label == 0xF9 && at + 5 < d.size() && d[at] == 4) {
                next.disposal = d[at + 1] >> 2 & 7;
                next.transparent = d[at + 1] & 1;
                next.delay = d[at + 2] | d[at + 3] << 8;
                next.transparent_index = d[at + 4];
            }
            if (label == 0xFF && at + 16 < d.size() && d[at] == 11 && std::memcmp(&d[at + 1], "NETSCAPE2.0", 11) == 0 &&
                d[at + 12] == 3 && d[at + 13] == 1)
                g.loops = d[at + 14] | d[at + 15] << 8;
            while (at < d.size() && d[at] != 0) at += d[at] + 1u;
            ++at;
        } else if (d[at] == 0x2C && at + 10 < d.size()) {
            GifImage image = next;
            next = GifImage{};
            image.left = d[at + 1] | d[at + 2] << 8;
            image.top = d[at + 3] | d[at + 4] << 8;
            image.width = d[at + 5] | d[at + 6] << 8;
            image.height = d[at + 7] | d[at + 8] << 8;
            const int flags = d[at + 9];
            if (flags & 0x40) return std::nullopt;  // interlaced: not one this writer makes
            image.table_entries = flags & 0x80 ? 2 << (flags & 7) : 0;
            at += 10;
            if (at + 3 * static_cast<std::size_t>(image.table_entries) > d.size()) return std::nullopt;
            std::vector<std::uint32_t> table;
            for (int i = 0; i < image.table_entries; ++i, at += 3)
                table.push_back(static_cast<std::uint32_t>(d[at]) << 16 | static_cast<std::uint32_t>(d[at + 1]) << 8 | d[at + 2]);
            image.min_code_size = at < d.size() ? d[at] : 0;
            const std::optional<std::vector<std::uint8_t>> pixels = lzw_decode(d, at);
            if (!pixels || pixels->size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
                return std::nullopt;
            if (image.left + image.width > g.width || image.top + image.height > g.height) return std::nullopt;
            std::size_t k = 0;
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x, ++k) {
                    const int index = (*pixels)[k];
                    if (image.transparent && index == image.transparent_index) continue;
                    if (index >= image.table_entries) return std::nullopt;
                    std::uint32_t& pixel = canvas[static_cast<std::size_t>(image.top + y) * static_cast<std::size_t>(g.width) +
                                                  static_cast<std::size_t>(image.left + x)];
                    image.redrawn += pixel == table[static_cast<std::size_t>(index)];
                    pixel = table[static_cast<std::size_t>(index)];
                }
            g.images.push_back(image);
            g.canvases.push_back(canvas);
        } else {
            return std::nullopt;
        }
    }
    if (at >= d.size()) return std::nullopt;  // no trailer
    return g;
}

std::uint32_t colour(std::uint32_t i) { return (i * 0x9E3779B1u) >> 8; }

// A GIF's frames at rate as a decoder shows them: output frame j is the
// canvas after the last image that starts at or before j / rate, images
// starting where their delays before them add up to.
std::vector<std::vector<std::uint32_t>> frames_at(const DecodedGif& g, Rate rate, std::int64_t frames) {
    std::vector<std::vector<std::uint32_t>> out;
    std::int64_t start = 0;  // hundredths
    std::size_t image = 0;
    for (std::int64_t j = 0; j < frames; ++j) {
        const std::int64_t due = j * 100 * rate.den;  // j / rate, in hundredths times rate.num
        while (image + 1 < g.images.size() &&
               (start + g.images[image].delay) * rate.num <= due + rate.num / 2)  // within half a hundredth
            start += g.images[image++].delay;
        out.push_back(g.canvases[image]);
    }
    return out;
}

// A canvas enlarged by blocks of sx x sy.
std::vector<std::uint32_t> enlarged(const std::vector<std::uint32_t>& canvas, int width, int sx, int sy) {
    const int height = static_cast<int>(canvas.size()) / width;
    std::vector<std::uint32_t> out;
    for (int y = 0; y < height * sy; ++y)
        for (int x = 0; x < width * sx; ++x)
            out.push_back(canvas[static_cast<std::size_t>(y / sy) * static_cast<std::size_t>(width) +
                                 static_cast<std::size_t>(x / sx)]);
    return out;
}

// Indices of a case below: count pixels of noise, each index repeated for
// runs pixels, or rows of width pixels of noise, each pixel across times
// and each row down times, as an enlarged picture is; from the pixel
// switch_at on, runs of 8 of only the first 4 indices.
struct LzwInput {
    int min_code_size;
    std::size_t count;
    int runs = 1;
    int width = 0, across = 1, down = 1;
    std::size_t switch_at = ~std::size_t{0};
};

std::vector<std::uint8_t> lzw_input(const LzwInput& in, std::mt19937& random) {
    const int colours = 1 << in.min_code_size;
    std::vector<std::uint8_t> indices(in.count);
    for (std::size_t i = 0; i < in.count; ++i) {
        if (i >= in.switch_at)
            indices[i] = (i - in.switch_at) % 8 == 0 ? static_cast<std::uint8_t>(random() % 4) : indices[i - 1];
        else if (in.width > 0 && (i / static_cast<std::size_t>(in.width)) % static_cast<std::size_t>(in.down) != 0)
            indices[i] = indices[i - static_cast<std::size_t>(in.width)];  // a copy of the row above
        else if (in.width > 0 && i % static_cast<std::size_t>(in.across) != 0)
            indices[i] = indices[i - 1];
        else
            indices[i] = i % static_cast<std::size_t>(in.runs) == 0 ? static_cast<std::uint8_t>(random() % colours)
                                                                   : indices[i - 1];
    }
    return indices;
}

TEST(GifLzw, CodesDecodeToTheIndicesOrTheirAlternates) {
    std::mt19937 random(7);
    struct Case {
        const char* what;
        LzwInput input;
        bool alternates;  // a third of the pixels may take another index
        bool clears;      // the full table must start afresh
        bool repeats;     // strings one pixel short must be taken
    } cases[] = {
        {"no pixels", {2, 0}, false, false, false},
        {"one pixel", {2, 1}, false, false, false},
        {"noise of 4 colours, the table full many times", {2, 200000}, false, false, false},
        {"noise of 256 colours", {8, 100000}, false, false, false},
        {"runs of 3 of 16 colours", {4, 300000, 3}, false, false, false},
        {"one colour: long strings", {3, 500000, 500000}, false, false, false},
        {"noise with pixels that may take either index", {8, 300000}, true, false, false},
        {"runs with pixels that may take either index", {5, 300000, 3}, true, false, false},
        {"noise of 256 colours, then runs of 4: the full table starts afresh", {8, 200000, 1, 0, 1, 1, 100000},
         false, true, false},
        {"rows of noise enlarged 3x4: strings one pixel short", {7, 954 * 200, 1, 954, 3, 4}, false, false, true},
        {"enlarged rows with pixels that may take either index", {7, 954 * 200, 1, 954, 3, 4}, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int colours = 1 << c.input.min_code_size;
        const std::vector<std::uint8_t> indices = lzw_input(c.input, random);
        std::vector<std::uint8_t> alternates(indices.size());
        for (std::size_t i = 0; i < indices.size(); ++i)
            alternates[i] = c.alternates && random() % 3 == 0 ? static_cast<std::uint8_t>(random() % colours) : indices[i];
        std::vector<std::uint8_t> out = {0xAA};  // bytes before it stay
        gif_lzw(indices.data(), indices.size(), c.input.min_code_size, out, c.alternates ? alternates.data() : nullptr);
        ASSERT_EQ(out[0], 0xAA);
        ASSERT_EQ(out[1], c.input.min_code_size);
        std::size_t at = 1;
        LzwCounts counts;
        const std::optional<std::vector<std::uint8_t>> decoded = lzw_decode(out, at, &counts);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(at, out.size());  // the empty block ends the data
        ASSERT_EQ(decoded->size(), indices.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < indices.size(); ++i)
            wrong += (*decoded)[i] != indices[i] && (*decoded)[i] != alternates[i];
        EXPECT_EQ(wrong, 0u);
        if (c.clears) {
            EXPECT_GT(counts.clears, 0u);
        }
        if (c.repeats) {
            EXPECT_GT(counts.repeats, 0u);
        }
        // Sub-blocks of at most 255 bytes: a full one is followed by more.
        for (std::size_t b = 2; b < out.size() && out[b] != 0; b += out[b] + 1u) ASSERT_LE(out[b], 255);
    }
}

// The reader widens its codes as soon as its next code reaches a power of
// two, so the end code after the last string is as wide as that: with
// every length of a stream, its end falls once where the width grows, and
// the reader, reading the end code a bit wider, runs past the data about
// one time in eight.
TEST(GifLzw, TheEndCodeIsAsWideAsTheReaderHasGrown) {
    std::mt19937 random(11);
    for (const LzwInput& in : {LzwInput{2, 0}, LzwInput{3, 0}, LzwInput{4, 0}, LzwInput{5, 0, 2},
                               LzwInput{8, 0}, LzwInput{3, 0, 1, 24, 3, 4}}) {
        SCOPED_TRACE("minimum code size " + std::to_string(in.min_code_size));
        LzwInput all = in;
        all.count = 2500;
        const std::vector<std::uint8_t> indices = lzw_input(all, random);
        for (std::size_t count = 1; count <= indices.size(); ++count) {
            std::vector<std::uint8_t> out;
            gif_lzw(indices.data(), count, in.min_code_size, out);
            std::size_t at = 0;
            const std::optional<std::vector<std::uint8_t>> decoded = lzw_decode(out, at);
            ASSERT_TRUE(decoded) << count << " pixels";
            ASSERT_EQ(*decoded, std::vector<std::uint8_t>(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(count)))
                << count << " pixels";
        }
    }
}

// Frames of 8x5 enlarged by 3x2, at 30 per second: output frame j starts
// at round(100 j / 30) hundredths, 0 3 7 10 13 17 20 23.
TEST(GifEncoder, ImagesHoldWhatChangedAndDecodeToEveryFrame) {
    constexpr int W = 8, H = 5;
    const Rate rate{30, 1};
    std::vector<std::uint32_t> a(W * H, 0x102030);
    std::vector<std::uint32_t> b = a;  // two pixels changed, to two colours
    b[1 * W + 2] = 0xFF0000;
    b[3 * W + 5] = 0x00FF00;
    std::vector<std::uint32_t> c(W * H);  // every pixel, 40 colours
    for (int i = 0; i < W * H; ++i) c[static_cast<std::size_t>(i)] = colour(static_cast<std::uint32_t>(i) + 1);
    std::vector<std::uint32_t> d = c;  // one pixel back to b's
    d[4 * W + 7] = b[4 * W + 7];
    // The frames as added: a twice at the very start, d twice at the end.
    const std::vector<std::pair<const std::vector<std::uint32_t>*, int>> added = {{&a, 1}, {&a, 1}, {&b, 1}, {&c, 2}, {&d, 1}, {&d, 1}};

    GifEncoder encoder(W, H, 3, 2, rate);
    for (const auto& [frame, count] : added) encoder.add(frame->data(), count);
    encoder.finish();
    const std::vector<std::uint8_t> bytes = encoder.bytes();
    const std::optional<DecodedGif> g = decode_gif(bytes);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 24);
    EXPECT_EQ(g->height, 10);
    EXPECT_EQ(g->loops, 0);  // for ever
    ASSERT_EQ(g->images.size(), 4u);
    struct Expected {
        int left, top, width, height, entries, min_code_size;
        bool transparent;
        int delay;
    } expected[] = {
        {0, 0, 24, 10, 2, 2, false, 7},    // a whole: one colour, a table of 2; frames 0, 1
        {6, 2, 12, 6, 4, 2, true, 3},      // b: columns 2..5, rows 1..3; 2 colours + transparent; frame 2
        {0, 0, 24, 10, 64, 6, false, 7},   // c: every pixel, 40 colours in 64, none left; frames 3, 4
        {21, 8, 3, 2, 2, 2, false, 6},     // d: one pixel, its one colour; frames 5, 6, to 23
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        const GifImage& im = g->images[i];
        const Expected& e = expected[i];
        EXPECT_EQ(im.left, e.left);
        EXPECT_EQ(im.top, e.top);
        EXPECT_EQ(im.width, e.width);
        EXPECT_EQ(im.height, e.height);
        EXPECT_EQ(im.table_entries, e.entries);
        EXPECT_EQ(im.min_code_size, e.min_code_size);
        EXPECT_EQ(im.transparent, e.transparent);
        EXPECT_EQ(im.delay, e.delay);
        EXPECT_EQ(im.disposal, 1);  // each image left in place under the next
    }
    const std::vector<const std::vector<std::uint32_t>*> shown = {&a, &a, &b, &c, &c, &d, &d};
    const auto frames = frames_at(*g, rate, 7);
    for (std::size_t j = 0; j < 7; ++j) EXPECT_EQ(frames[j], enlarged(*shown[j], W, 3, 2)) << "frame " << j;

    // ffmpeg shows the same frames at the rate.
    TempDir dir;
    std::ofstream(dir.path / "a.gif", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
    Launch decode;
    decode.program = "ffmpeg";
    decode.args = {"-v", "error", "-i", (dir.path / "a.gif").string(), "-vf", "fps=30", "-f", "rawvideo", "-pix_fmt",
                   "rgb24", (dir.path / "a.rgb").string()};
    const Outcome o = run(decode);
    ASSERT_EQ(o.code, 0) << o.err;
    const std::vector<std::uint8_t> rgb = file_bytes(dir.path / "a.rgb");
    ASSERT_EQ(rgb.size(), 7u * 24 * 10 * 3);
    for (std::size_t j = 0; j < 7; ++j) {
        const std::vector<std::uint32_t> want = enlarged(*shown[j], W, 3, 2);
        std::size_t wrong = 0;
        for (std::size_t p = 0; p < want.size(); ++p) {
            const std::uint8_t* px = &rgb[(j * want.size() + p) * 3];
            wrong += (static_cast<std::uint32_t>(px[0]) << 16 | static_cast<std::uint32_t>(px[1]) << 8 | px[2]) != want[p];
        }
        EXPECT_EQ(wrong, 0u) << "ffmpeg's frame " << j;
    }
}

TEST(GifEncoder, UnchangedPixelsAreLeftOrDrawnInTheirColourAndEveryFrameDecodes) {
    // 64x24 of stripes of two colours, enlarged 3x4; the next frame moves
    // the stripes in rows 4..19, so there the changed pixels take both
    // colours and the unchanged ones between them may be left transparent
    // or drawn in their own colour, whichever makes the longer strings:
    // some are drawn. Then a frame with a third colour in a few pixels.
    constexpr int W = 64, H = 24;
    const std::uint32_t a = 0x204060, b = 0xE0C0A0;
    std::vector<std::uint32_t> first(W * H), second, third;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) first[static_cast<std::size_t>(y * W + x)] = (x / 3 + y) % 2 ? a : b;
    second = first;
    for (int y = 4; y < 20; ++y)
        for (int x = 0; x < W; ++x) second[static_cast<std::size_t>(y * W + x)] = (x / 4 + y) % 2 ? a : b;
    third = second;
    for (int x = 10; x < 50; x += 7) third[static_cast<std::size_t>(12 * W + x)] = 0x00FF00;
    GifEncoder encoder(W, H, 3, 4, Rate{25, 1});
    for (const auto* frame : {&first, &second, &third}) encoder.add(frame->data(), 1);
    encoder.finish();
    const std::optional<DecodedGif> g = decode_gif(encoder.bytes());
    ASSERT_TRUE(g);
    ASSERT_EQ(g->images.size(), 3u);
    EXPECT_TRUE(g->images[1].transparent);
    EXPECT_EQ(g->images[1].top, 4 * 4);
    EXPECT_EQ(g->images[1].height, 16 * 4);
    EXPECT_GT(g->images[1].redrawn, 0u);
    EXPECT_TRUE(g->images[2].transparent);
    EXPECT_EQ(g->canvases[0], enlarged(first, W, 3, 4));
    EXPECT_EQ(g->canvases[1], enlarged(second, W, 3, 4));
    EXPECT_EQ(g->canvases[2], enlarged(third, W, 3, 4));
}

TEST(GifEncoder, AFrameWithAllColoursChangedIsDrawnWholeWithoutTransparency) {
    // 32x16: every pixel its own colour, 512 in all; the second frame
    // changes the first 256 (rows 0..7) to 256 other colours, leaving no
    // index for transparency, so its rectangle is drawn opaque. Only the
    // changed rows are in it, so every colour there is in its table.
    constexpr int W = 32, H = 16;
    std::vector<std::uint32_t> first(W * H), second(W * H);
    for (std::uint32_t i = 0; i < W * H; ++i) first[i] = colour(i + 1);
    for (std::size_t i = 0; i < W * H; ++i) second[i] = i < 256 ? colour(static_cast<std::uint32_t>(i) + 1000) : first[i];
    // The first frame has 512 colours: not a frame this show makes, but
    // what it gets is the nearest colour, so it is left out of the check.
    GifEncoder encoder(W, H, 1, 1, Rate{25, 1});
    encoder.add(first.data(), 1);
    encoder.add(second.data(), 1);
    encoder.finish();
    const std::optional<DecodedGif> g = decode_gif(encoder.bytes());
    ASSERT_TRUE(g);
    ASSERT_EQ(g->images.size(), 2u);
    const GifImage& im = g->images[1];
    EXPECT_FALSE(im.transparent);
    EXPECT_EQ(im.table_entries, 256);
    EXPECT_EQ(im.min_code_size, 8);
    EXPECT_EQ(im.top, 0);
    EXPECT_EQ(im.height, 8);
    EXPECT_EQ(im.width, 32);
    for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(g->canvases[1][i], second[i]) << "pixel " << i;
}

TEST(GifEncoder, DelaysLongerThanAFrameHoldGoOnInEmptyImages) {
    // At one frame in 700 s each frame lasts 70000 hundredths; two frames
    // alike make 140000: 65535 + 65535 + 8930, the picture unchanged.
    const Rate rate{1, 700};
    std::vector<std::uint32_t> a(4 * 4, 0xFFFFFF), b = a;
    b[5] = 0;
    GifEncoder encoder(4, 4, 1, 1, rate);
    encoder.add(a.data(), 2);
    encoder.add(b.data(), 1);
    encoder.finish();
    const std::optional<DecodedGif> g = decode_gif(encoder.bytes());
    ASSERT_TRUE(g);
    std::vector<int> delays;
    for (const GifImage& im : g->images) delays.push_back(im.delay);
    EXPECT_EQ(delays, (std::vector<int>{65535, 65535, 8930, 65535, 4465}));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(g->canvases[i], a) << "image " << i;
    for (std::size_t i = 3; i < 5; ++i) EXPECT_EQ(g->canvases[i], b) << "image " << i;
}

// The tool's GIFs, decoded by ffmpeg at their rate: each frame the show's
// frame at its instant, enlarged (output pixel x, y shows the show's pixel
// under its centre). The raw frames come at 70 per second from
// the same start, so output frame j at rate r is raw frame floor(70 j / r).
TEST(CaptureGif, EveryFrameAtItsInstantIsTheShowsFrameEnlarged) {
    struct Case {
        const char* what;
        const char* start;
        std::vector<std::string> args;
        int rate, width, height;
        bool merged;  // repeated frames make fewer images than frames
    } cases[] = {
        {"text pages", "0", {}, 25, 960, 800, true},
        {"text pages at 30 per second", "0", {"-r", "30"}, 30, 960, 800, true},
        {"text pages without aspect", "0", {"--no-aspect"}, 25, 640, 400, true},
        {"the fire", "30", {}, 25, 960, 800, false},
        {"the fire at 30 per second without aspect", "30", {"--no-aspect", "-r", "30"}, 30, 640, 400, false},
        {"the fire at 320x240, rows not all alike", "30", {"--scale", "1"}, 25, 320, 240, false},
    };
    const double seconds = 1.6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t raw_count = static_cast<std::size_t>(seconds * 70);
        const Outcome raw = capture({"-q", "-ss", c.start, "-t", "1.6", "-"}, ".", raw_count);
        ASSERT_EQ(raw.code, 0) << raw.err;
        ASSERT_EQ(raw.kept.size(), raw_count);

        TempDir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "-ss", c.start, "-t", "1.6", "clip.gif"});
        const Outcome o = capture(args, dir.path.string());
        ASSERT_EQ(o.code, 0) << o.err;
        const std::vector<std::uint8_t> gif = file_bytes(dir.path / "clip.gif");
        const std::optional<DecodedGif> g = decode_gif(gif);
        ASSERT_TRUE(g);
        const std::size_t frames = static_cast<std::size_t>(seconds * c.rate + 0.5);
        if (c.merged)
            EXPECT_LT(g->images.size(), frames);
        else
            EXPECT_EQ(g->images.size(), frames);

        Launch decode;
        decode.program = "ffmpeg";
        decode.args = {"-v", "error", "-i", (dir.path / "clip.gif").string(), "-vf", "fps=" + std::to_string(c.rate),
                       "-f", "rawvideo", "-pix_fmt", "rgb24", (dir.path / "decoded.rgb").string()};
        const Outcome d = run(decode);
        ASSERT_EQ(d.code, 0) << d.err;
        const std::vector<std::uint8_t> decoded = file_bytes(dir.path / "decoded.rgb");
        const std::size_t frame = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 3;
        ASSERT_EQ(decoded.size(), frames * frame);
        for (std::size_t j = 0; j < frames; ++j) {
            const std::vector<std::uint8_t>& source = raw.kept[70 * j / static_cast<std::size_t>(c.rate)];
            std::size_t wrong = 0;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    for (int k = 0; k < 3; ++k)
                        wrong += decoded[j * frame + (static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) +
                                                      static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(k)] !=
                                 source[(static_cast<std::size_t>((2 * y + 1) * 200 / (2 * c.height)) * 320 +
                                         static_cast<std::size_t>((2 * x + 1) * 320 / (2 * c.width))) * 3 +
                                        static_cast<std::size_t>(k)];
            EXPECT_EQ(wrong, 0u) << "frame " << j;
        }
    }
}

}  // namespace
