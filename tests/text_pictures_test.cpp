// The message pictures: noise, smoothing, enlarged lines, smoothing.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "tests/text_support.h"
#include "text/font.h"
#include "text/pictures.h"
#include "text/text.h"
#include "video/random.h"
#include "video/video.h"

namespace {

struct Line {
    const char* text;
    std::int16_t x0, y0;
};

struct Recipe {
    const char* name;
    void (*make)();
    int noise_scale;
    std::int16_t before, after, sx, sy;
    std::vector<Line> lines;
};

const std::vector<Recipe>& recipes() {
    static const std::vector<Recipe> all = {
        {"greetings",
         make_greetings_picture,
         200,
         2,
         1,
         2,
         2,
         {{"GREETS TO", 80, 15},
          {"ALL VISITORS AT", 40, 35},
          {"BYTEWINTER XV.", 45, 55},
          {"ZORVAL", 100, 75},
          {"KELPWIRE", 85, 95},
          {"DRAVEL", 100, 115},
          {"AND ALL OTHER", 45, 135},
          {"DEMOGROUPS", 70, 155},
          {"AROUND THE WORLD", 30, 175}}},
        {"first intro",
         make_first_intro_picture,
         256,
         1,
         2,
         3,
         5,
         {{"THIS IS MY", 40, 20}, {"FIRST INTRO", 30, 60}, {"EVER SO DONT", 20, 100}, {"FALL ASLEEP", 30, 140}}},
        {"see you",
         make_see_you_picture,
         256,
         1,
         2,
         5,
         5,
         {{"SEE YOU", 20, 20}, {"NEXT AT", 20, 80}, {"BYTE 16", 20, 140}}},
    };
    return all;
}

}  // namespace

TEST(MessagePictures, DrawNoiseThenOneNumberPerBlockPixel) {
    for (const Recipe& r : recipes()) {
        SCOPED_TRACE(r.name);
        fill_buffer(picture, 0);
        random_reset();
        r.make();
        long draws = 62964;
        for (const Line& line : r.lines) draws += r.sx * r.sy * ink_pixels(line.text);
        Replay replay;
        for (long i = 0; i < draws; ++i) replay.next();
        EXPECT_EQ(random15(), replay.next());
    }
}

TEST(MessagePictures, KeepTheFrameTheCallerLeft) {
    for (const Recipe& r : recipes()) {
        SCOPED_TRACE(r.name);
        fill_buffer(picture, 0);
        r.make();
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                if (x == 0 || x == 319 || y == 0 || y == 199) {
                    ASSERT_EQ(picture->pixels[y * 320 + x], 0) << x << "," << y;
                }
    }
}

TEST(MessagePictures, FollowTheirRecipe) {
    // Rebuild each picture step by step from the same start: noise of the
    // recipe's scale in column order, the passes before, the lines, the
    // passes after.
    for (const Recipe& r : recipes()) {
        SCOPED_TRACE(r.name);
        fill_buffer(picture, 0);
        random_reset();
        r.make();
        const std::vector<std::uint8_t> made(picture->pixels, picture->pixels + 64000);
        const std::vector<std::uint8_t> strip(textstrip->pixels, textstrip->pixels + 6400);

        fill_buffer(picture, 0);
        random_reset();
        int highest_noise = 0;
        for (int x = 1; x < 319; ++x)
            for (int y = 1; y < 199; ++y) {
                const int v = random15() * r.noise_scale / 32768;
                highest_noise = std::max(highest_noise, v);
                picture->pixels[y * 320 + x] = static_cast<std::uint8_t>(v);
            }
        EXPECT_EQ(highest_noise, r.noise_scale - 1);
        smooth_buffer(picture, r.before);
        for (const Line& line : r.lines) {
            clear_textstrip();
            draw_text(line.text, 0, 0, 255, 1, textstrip->pixels);
            scatter_text(line.x0, line.y0, r.sx, r.sy, picture);
        }
        smooth_buffer(picture, r.after);

        EXPECT_EQ(std::memcmp(made.data(), picture->pixels, 64000), 0);
        EXPECT_EQ(std::memcmp(strip.data(), textstrip->pixels, 6400), 0) << "the last line stays in the strip";
    }
}
