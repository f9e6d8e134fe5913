// pm_make_icon: cuts a square out of one raw RGB24 frame and writes it as a
// PNG of the given size, each output pixel the area-weighted mean of the
// source pixels it covers (so it both shrinks and enlarges smoothly).
//   pm_make_icon FRAME.rgb WIDTH HEIGHT X Y SIDE SIZE OUT.png
// An OUT ending in .h gets the icon as a C++ header for the window player
// instead: 16 colours (ICON_PALETTE) and two pixels a byte, the left one in
// the high half (ICON_PIXELS).
// An OUT ending in .ico gets a Windows icon with one image for each of the
// comma-separated SIZEs (1 to 256), in that order: 32-bit bitmaps, and PNG
// for 256, as Windows stores its own.
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Size = std::size_t;

Size number(const char* text) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || v > 65535) {
        std::fprintf(stderr, "pm_make_icon: bad number '%s'\n", text);
        std::exit(2);
    }
    return v;
}

// How much of source cell i, which spans [i * size, (i + 1) * size), the
// output cell [a, b) covers; in units of 1 / size source pixels, so exact.
Size overlap(Size a, Size b, Size i, Size size) {
    const Size lo = a > i * size ? a : i * size;
    const Size hi = b < (i + 1) * size ? b : (i + 1) * size;
    return hi > lo ? hi - lo : 0;
}

using Colour = std::array<Size, 3>;

Size distance(const Colour& a, const Colour& b) {
    Size d = 0;
    for (Size c = 0; c < 3; ++c) d += (a[c] - b[c]) * (a[c] - b[c]);
    return d;
}

// The palette entry nearest to colour; the first of equals.
Size nearest(const std::vector<Colour>& palette, const Colour& colour) {
    Size best = 0;
    for (Size i = 1; i < palette.size(); ++i)
        if (distance(palette[i], colour) < distance(palette[best], colour)) best = i;
    return best;
}

// Up to 16 colours for the pixels: their own colours when there are no
// more than 16, else k-means (Lloyd's rounds from colours spread evenly
// over the pixels in order of brightness), deterministic and in integers.
std::vector<Colour> sixteen_colours(const std::vector<Colour>& pixels) {
    std::vector<Colour> distinct = pixels;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() <= 16) return distinct;
    std::vector<Colour> by_brightness = pixels;
    std::stable_sort(by_brightness.begin(), by_brightness.end(), [](const Colour& a, const Colour& b) {
        return 2 * a[0] + 5 * a[1] + a[2] < 2 * b[0] + 5 * b[1] + b[2];
    });
    std::vector<Colour> palette;
    for (Size k = 0; k < 16; ++k) palette.push_back(by_brightness[(2 * k + 1) * pixels.size() / 32]);
    for (int round = 0; round < 50; ++round) {
        std::vector<Colour> sum(16, Colour{0, 0, 0});
        std::vector<Size> count(16, 0);
        for (const Colour& p : pixels) {
            const Size i = nearest(palette, p);
            for (Size c = 0; c < 3; ++c) sum[i][c] += p[c];
            ++count[i];
        }
        std::vector<Colour> next = palette;
        for (Size i = 0; i < 16; ++i)
            if (count[i] > 0)
                for (Size c = 0; c < 3; ++c) next[i][c] = (2 * sum[i][c] + count[i]) / (2 * count[i]);
        if (next == palette) break;
        palette = next;
    }
    return palette;
}

// The square resampled to size x size RGB24 pixels.
std::vector<unsigned char> resample(const std::vector<unsigned char>& frame, Size width, Size x0, Size y0, Size side,
                                    Size size) {
    std::vector<unsigned char> icon(size * size * 3);
    for (Size oy = 0; oy < size; ++oy)
        for (Size ox = 0; ox < size; ++ox) {
            // Output cell (ox, oy) spans [ox * side, (ox + 1) * side) in the same units.
            const Size ax = ox * side, bx = ax + side, ay = oy * side, by = ay + side;
            Size sum[3] = {0, 0, 0}, total = 0;
            for (Size sy = ay / size; sy < side && sy * size < by; ++sy)
                for (Size sx = ax / size; sx < side && sx * size < bx; ++sx) {
                    const Size w = overlap(ax, bx, sx, size) * overlap(ay, by, sy, size);
                    const unsigned char* p = &frame[((y0 + sy) * width + x0 + sx) * 3];
                    for (Size c = 0; c < 3; ++c) sum[c] += w * p[c];
                    total += w;
                }
            // The mean, rounded half up.
            for (Size c = 0; c < 3; ++c)
                icon[(oy * size + ox) * 3 + c] = static_cast<unsigned char>((2 * sum[c] + total) / (2 * total));
        }
    return icon;
}

void put16(std::vector<unsigned char>& out, Size v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put32(std::vector<unsigned char>& out, Size v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// One image of an icon file: a PNG for 256, else a bitmap as the icon
// format has it: a BITMAPINFOHEADER of twice the height, the rows bottom
// up in BGRA (all opaque), then the transparency mask (all clear), one bit
// a pixel, each row padded to 32 bits.
bool icon_image(const std::vector<unsigned char>& icon, Size size, std::vector<unsigned char>& out) {
    if (size == 256) {
        // RGBA, as the directory's 32 bits a pixel say.
        std::vector<unsigned char> rgba;
        for (Size i = 0; i < size * size; ++i) rgba.insert(rgba.end(), {icon[3 * i], icon[3 * i + 1], icon[3 * i + 2], 255});
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(size);
        image.height = static_cast<png_uint_32>(size);
        image.format = PNG_FORMAT_RGBA;
        png_alloc_size_t bytes = 0;
        if (!png_image_write_get_memory_size(image, bytes, 0, rgba.data(), 0, nullptr)) return false;
        out.resize(bytes);
        if (!png_image_write_to_memory(&image, out.data(), &bytes, 0, rgba.data(), 0, nullptr)) return false;
        out.resize(bytes);
        return true;
    }
    const Size mask_row = (size + 31) / 32 * 4;
    put32(out, 40);
    put32(out, size);
    put32(out, 2 * size);
    put16(out, 1);   // planes
    put16(out, 32);  // bits a pixel
    put32(out, 0);   // not compressed
    put32(out, size * size * 4 + size * mask_row);
    for (int i = 0; i < 4; ++i) put32(out, 0);  // resolution and palette: none
    for (Size y = size; y-- > 0;)
        for (Size x = 0; x < size; ++x) {
            const unsigned char* p = &icon[(y * size + x) * 3];
            out.insert(out.end(), {p[2], p[1], p[0], 255});
        }
    out.insert(out.end(), size * mask_row, 0);
    return true;
}

// The icon file: its directory (ICONDIR and one ICONDIRENTRY an image, a
// width and height of 0 meaning 256), then the images in the same order.
bool write_ico(const std::string& path, const std::vector<std::vector<unsigned char>>& icons,
               const std::vector<Size>& sizes) {
    std::vector<std::vector<unsigned char>> images(sizes.size());
    for (Size i = 0; i < sizes.size(); ++i)
        if (!icon_image(icons[i], sizes[i], images[i])) return false;
    std::vector<unsigned char> out;
    put16(out, 0);
    put16(out, 1);  // an icon, not a cursor
    put16(out, sizes.size());
    Size offset = 6 + 16 * sizes.size();
    for (Size i = 0; i < sizes.size(); ++i) {
        out.push_back(static_cast<unsigned char>(sizes[i] & 255));
        out.push_back(static_cast<unsigned char>(sizes[i] & 255));
        out.push_back(0);  // no palette
        out.push_back(0);
        put16(out, 1);
        put16(out, 32);
        put32(out, images[i].size());
        put32(out, offset);
        offset += images[i].size();
    }
    for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    return std::fclose(file) == 0 && written;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool write_header(const std::string& path, const std::vector<unsigned char>& icon, Size size) {
    std::vector<Colour> pixels;
    for (Size i = 0; i < size * size; ++i) pixels.push_back({icon[3 * i], icon[3 * i + 1], icon[3 * i + 2]});
    const std::vector<Colour> palette = sixteen_colours(pixels);
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return false;
    std::fprintf(out,
                 "// The window player's icon, made by pm_make_icon from the title fire.\n#pragma once\n\n"
                 "constexpr int ICON_SIZE = %zu;\nconstexpr unsigned char ICON_PALETTE[16][3] = {",
                 size);
    for (Size i = 0; i < 16; ++i) {
        const Colour c = i < palette.size() ? palette[i] : Colour{0, 0, 0};
        std::fprintf(out, "%s{%zu, %zu, %zu}", i > 0 ? ", " : "", c[0], c[1], c[2]);
    }
    std::fprintf(out, "};\nconstexpr unsigned char ICON_PIXELS[%zu] = {", (size * size + 1) / 2);
    for (Size i = 0; i < size * size; i += 2) {
        const Size high = nearest(palette, pixels[i]);
        const Size low = i + 1 < size * size ? nearest(palette, pixels[i + 1]) : 0;
        std::fprintf(out, "%s%s%zu", i > 0 ? "," : "", i % 32 == 0 ? "\n    " : " ", high << 4 | low);
    }
    std::fprintf(out, "};\n");
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: pm_make_icon FRAME.rgb WIDTH HEIGHT X Y SIDE SIZE[,SIZE...] OUT.png|OUT.h|OUT.ico\n");
        return 2;
    }
    const Size width = number(argv[2]), height = number(argv[3]);
    const Size x0 = number(argv[4]), y0 = number(argv[5]), side = number(argv[6]);
    const std::string out = argv[8];
    const bool ico = ends_with(out, ".ico");
    std::vector<Size> sizes;
    const std::string size_list = argv[7];
    for (Size start = 0; start <= size_list.size();) {
        Size end = size_list.find(',', start);
        if (end == std::string::npos) end = size_list.size();
        sizes.push_back(number(size_list.substr(start, end - start).c_str()));
        start = end + 1;
    }
    for (const Size size : sizes)
        if (size < 1 || (ico && size > 256)) {
            std::fprintf(stderr, "pm_make_icon: an icon's size is 1 to %s, not %zu\n", ico ? "256" : "65535", size);
            return 2;
        }
    if (sizes.size() > 1 && !ico) {
        std::fprintf(stderr, "pm_make_icon: only an .ico holds more than one size\n");
        return 2;
    }
    if (side < 1 || x0 + side > width || y0 + side > height) {
        std::fprintf(stderr, "pm_make_icon: the square does not fit in the frame\n");
        return 2;
    }
    std::vector<unsigned char> frame(width * height * 3);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) {
        std::fprintf(stderr, "pm_make_icon: %s holds less than one %zux%zu frame\n", argv[1], width, height);
        return 1;
    }

    std::vector<std::vector<unsigned char>> icons;
    for (const Size size : sizes) icons.push_back(resample(frame, width, x0, y0, side, size));
    const std::vector<unsigned char>& icon = icons.front();
    const Size size = sizes.front();
    bool written = false;
    if (ico) {
        written = write_ico(out, icons, sizes);
    } else if (ends_with(out, ".h")) {
        written = write_header(out, icon, size);
    } else {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(size);
        image.height = static_cast<png_uint_32>(size);
        image.format = PNG_FORMAT_RGB;
        written = png_image_write_to_file(&image, out.c_str(), 0, icon.data(), 0, nullptr) != 0;
        if (!written) std::fprintf(stderr, "pm_make_icon: cannot write %s: %s\n", out.c_str(), image.message);
    }
    if (written) return 0;
    if (ico || ends_with(out, ".h")) std::fprintf(stderr, "pm_make_icon: cannot write %s\n", out.c_str());
    std::remove(out.c_str());
    return 1;
}
