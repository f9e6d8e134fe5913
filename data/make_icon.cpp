// pm_make_icon: cuts a square out of one raw RGB24 frame and writes it as a
// PNG of the given size, each output pixel the area-weighted mean of the
// source pixels it covers (so it both shrinks and enlarges smoothly).
//   pm_make_icon FRAME.rgb WIDTH HEIGHT X Y SIDE SIZE OUT.png
#include <png.h>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: pm_make_icon FRAME.rgb WIDTH HEIGHT X Y SIDE SIZE OUT.png\n");
        return 2;
    }
    const Size width = number(argv[2]), height = number(argv[3]);
    const Size x0 = number(argv[4]), y0 = number(argv[5]), side = number(argv[6]), size = number(argv[7]);
    if (side < 1 || size < 1 || x0 + side > width || y0 + side > height) {
        std::fprintf(stderr, "pm_make_icon: the square does not fit in the frame\n");
        return 2;
    }
    std::vector<unsigned char> frame(width * height * 3);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) {
        std::fprintf(stderr, "pm_make_icon: %s holds less than one %zux%zu frame\n", argv[1], width, height);
        return 1;
    }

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

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGB;
    const std::string out = argv[8];
    if (!png_image_write_to_file(&image, out.c_str(), 0, icon.data(), 0, nullptr)) {
        std::fprintf(stderr, "pm_make_icon: cannot write %s: %s\n", out.c_str(), image.message);
        std::remove(out.c_str());
        return 1;
    }
    return 0;
}
