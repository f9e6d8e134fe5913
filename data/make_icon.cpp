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

int number(const char* text) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v < 0 || v > 65535) {
        std::fprintf(stderr, "pm_make_icon: bad number '%s'\n", text);
        std::exit(2);
    }
    return static_cast<int>(v);
}

// How much of source cell [i, i+1) the output cell [a, b) covers, in source units.
double overlap(double a, double b, int i) {
    const double lo = a > i ? a : i;
    const double hi = b < i + 1 ? b : i + 1;
    return hi > lo ? hi - lo : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: pm_make_icon FRAME.rgb WIDTH HEIGHT X Y SIDE SIZE OUT.png\n");
        return 2;
    }
    const int width = number(argv[2]), height = number(argv[3]);
    const int x0 = number(argv[4]), y0 = number(argv[5]), side = number(argv[6]), size = number(argv[7]);
    if (side < 1 || size < 1 || x0 + side > width || y0 + side > height) {
        std::fprintf(stderr, "pm_make_icon: the square does not fit in the frame\n");
        return 2;
    }
    std::vector<unsigned char> frame(static_cast<std::size_t>(width) * height * 3);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) {
        std::fprintf(stderr, "pm_make_icon: %s holds less than one %dx%d frame\n", argv[1], width, height);
        return 1;
    }

    std::vector<unsigned char> icon(static_cast<std::size_t>(size) * size * 3);
    const double step = static_cast<double>(side) / size;
    for (int oy = 0; oy < size; ++oy)
        for (int ox = 0; ox < size; ++ox) {
            const double ax = ox * step, bx = ax + step, ay = oy * step, by = ay + step;
            double sum[3] = {0, 0, 0}, total = 0;
            for (int sy = static_cast<int>(ay); sy < side && sy < by; ++sy)
                for (int sx = static_cast<int>(ax); sx < side && sx < bx; ++sx) {
                    const double w = overlap(ax, bx, sx) * overlap(ay, by, sy);
                    const unsigned char* p = &frame[(static_cast<std::size_t>(y0 + sy) * width + x0 + sx) * 3];
                    for (int c = 0; c < 3; ++c) sum[c] += w * p[c];
                    total += w;
                }
            for (int c = 0; c < 3; ++c)
                icon[(static_cast<std::size_t>(oy) * size + ox) * 3 + c] =
                    static_cast<unsigned char>(sum[c] / total + 0.5);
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
