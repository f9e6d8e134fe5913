// The PNG files the capture tool writes itself, chunk by chunk: the
// signature, the chunks in the order PNG wants them with the fields worked
// out here from the frame, every CRC-32 right (tests/png_chunks.h works it
// out apart from zlib), and image data that inflates to one filter byte
// and one row of samples for each row.
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/png_frames.h"
#include "tests/capture_support.h"
#include "tests/png_chunks.h"

namespace {

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string header(int width, int height, int depth, int colour_type) {
    return be32(static_cast<std::uint32_t>(width)) + be32(static_cast<std::uint32_t>(height)) +
           std::string{static_cast<char>(depth), static_cast<char>(colour_type), 0, 0, 0};
}

// Six pixels a unit across, five down, the unit unknown (0).
const std::string NATIVE_PHYS = be32(6) + be32(5) + std::string(1, '\0');

// Every chunk whole and its CRC right; the rows of the image data each a
// filter byte (None or Up, the two the tool writes) and row_bytes bytes.
void expect_well_formed(const PngChunks& png, std::size_t row_bytes, int height) {
    EXPECT_TRUE(png.signature_ok);
    EXPECT_TRUE(png.whole);
    for (const PngChunk& c : png.chunks) EXPECT_TRUE(c.crc_ok) << c.type;
    std::string zlib;
    for (const PngChunk& c : png.chunks)
        if (c.type == "IDAT") zlib += c.data;
    const std::size_t expected = (row_bytes + 1) * static_cast<std::size_t>(height);
    std::vector<unsigned char> rows(expected + 1);
    uLongf size = static_cast<uLongf>(rows.size());
    ASSERT_EQ(uncompress(rows.data(), &size, reinterpret_cast<const Bytef*>(zlib.data()), zlib.size()), Z_OK);
    ASSERT_EQ(size, expected);
    for (int y = 0; y < height; ++y) {
        const unsigned filter = rows[static_cast<std::size_t>(y) * (row_bytes + 1)];
        EXPECT_TRUE(filter == 0 || filter == 2) << "row " << y << ": filter " << filter;
    }
    const PngChunk* end = png.find("IEND");
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->data, "");
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(PngChunks, EachFrameIsItsChunksInOrderWithTheirCrcs) {
    PixelBuffer pixels;
    for (int i = 0; i < 64000; ++i) pixels.pixels[i] = static_cast<std::uint8_t>(i * 7);
    DacColours many;  // 256 different colours, none black
    for (int i = 0; i < 256; ++i) {
        many[i][0] = static_cast<std::uint8_t>(i & 63);
        many[i][1] = static_cast<std::uint8_t>((i >> 6) + 1);
        many[i][2] = 9;
    }
    DacColours two{};  // black and white
    two[7][0] = two[7][1] = two[7][2] = 63;
    struct Case {
        const char* what;
        const DacColours& dac;
        int width, height, picture_width;
        bool native;
        std::string types, ihdr;
        std::size_t row_bytes, palette_bytes;
    } cases[] = {
        {"256 colours", many, 320, 200, 320, false, "IHDR sRGB PLTE IDAT IEND", header(320, 200, 8, 3), 320, 768},
        {"native", many, 320, 200, 320, true, "IHDR sRGB PLTE pHYs IDAT IEND", header(320, 200, 8, 3), 320, 768},
        {"two colours, a bit each, enlarged", two, 1604, 400, 1604, false, "IHDR sRGB PLTE IDAT IEND",
         header(1604, 400, 1, 3), 201, 6},
        {"257 colours with the border: RGB", many, 400, 200, 320, false, "IHDR sRGB IDAT IEND", header(400, 200, 8, 2),
         1200, 0},
        {"RGB, tagged", many, 400, 200, 320, true, "IHDR sRGB pHYs IDAT IEND", header(400, 200, 8, 2), 1200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int level : {-1, 9}) {
            SCOPED_TRACE(level);
            const auto frame = png_frame(c.width, c.height, c.picture_width, c.height, level, c.native);
            frame->prepare(pixels, c.dac);
            const PngChunks png =
                read_png_chunks(std::string(reinterpret_cast<const char*>(frame->data()), frame->size()));
            EXPECT_EQ(png.types(), c.types);
            ASSERT_NE(png.find("IHDR"), nullptr);
            EXPECT_EQ(png.find("IHDR")->data, c.ihdr);
            ASSERT_NE(png.find("sRGB"), nullptr);
            EXPECT_EQ(png.find("sRGB")->data, std::string(1, '\0'));  // perceptual
            if (c.palette_bytes > 0) {
                ASSERT_NE(png.find("PLTE"), nullptr);
                EXPECT_EQ(png.find("PLTE")->data.size(), c.palette_bytes);
            }
            if (c.native) {
                ASSERT_NE(png.find("pHYs"), nullptr);
                EXPECT_EQ(png.find("pHYs")->data, NATIVE_PHYS);
            }
            expect_well_formed(png, c.row_bytes, c.height);
        }
    }
}

TEST(PngChunks, TheToolsPicturesAndSeriesAreWellFormed) {
    TempDir dir;
    const std::string d = dir.path.string();
    ASSERT_EQ(capture({"-q", "-ss", "30", "still.png"}, d).code, 0);
    ASSERT_EQ(capture({"-q", "--native", "-ss", "30", "--frames", "2", "n%d.png"}, d).code, 0);
    ASSERT_EQ(capture({"-q", "-ss", "30", "--frames", "1", "--compression", "5", "c%d.png"}, d).code, 0);
    struct Case {
        const char* file;
        std::string phys;  // "" for none
        int width, height;
    } cases[] = {
        {"still.png", "", 1600, 1200},
        {"n1.png", NATIVE_PHYS, 320, 200},
        {"n2.png", NATIVE_PHYS, 320, 200},
        {"c1.png", "", 1600, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const PngChunks png = read_png_chunks(read_all(dir.path / c.file));
        EXPECT_EQ(png.types(), c.phys.empty() ? "IHDR sRGB PLTE IDAT IEND" : "IHDR sRGB PLTE pHYs IDAT IEND");
        ASSERT_NE(png.find("IHDR"), nullptr);
        const std::string& ihdr = png.find("IHDR")->data;
        ASSERT_EQ(ihdr.size(), 13u);
        EXPECT_EQ(ihdr.substr(0, 8), be32(static_cast<std::uint32_t>(c.width)) + be32(static_cast<std::uint32_t>(c.height)));
        const int depth = ihdr[8];
        EXPECT_EQ(ihdr[9], 3);  // colour-mapped
        const PngChunk* phys = png.find("pHYs");
        EXPECT_EQ(phys != nullptr ? phys->data : "", c.phys);
        expect_well_formed(png, (static_cast<std::size_t>(c.width) * static_cast<std::size_t>(depth) + 7) / 8, c.height);
    }
}
