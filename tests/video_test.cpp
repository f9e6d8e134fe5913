// Block operations, pixel addressing and the cost of screen writes.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/buffer_support.h"
#include "tests/timeline_support.h"
#include "video/video.h"

TEST(PixelBuffer, OffsetsFollowRowMajorLayout) {
    // The last pixel of the 320x200 picture: 199 * 320 + 319 = 63999.
    EXPECT_EQ(pixel_offset(319, 199), 63999);
    EXPECT_EQ(pixel_offset(0, 1), 320);
    EXPECT_EQ(pixel_offset(0, 0), 0);
    // 16-bit address arithmetic wraps: row 205 would start at 65600.
    EXPECT_EQ(pixel_offset(0, 205), 64);
}

using BlockOps = TimelineTest;

TEST_F(BlockOps, FillCoversEveryByteAndCostsNoTimeOffScreen) {
    // A different value goes in first, so a byte that the fill misses still reads 0x11 and fails
    // the loop below.
    std::memset(picture->pixels, 0x11, sizeof picture->pixels);
    fill_buffer(picture, 0xAB);
    for (int i = 0; i < PIXEL_BUFFER_BYTES; ++i) ASSERT_EQ(picture->pixels[i], 0xAB) << i;
    EXPECT_EQ(timeline_now(), 0);
    EXPECT_TRUE(runs.empty());
}

TEST_F(BlockOps, PartialCopyKeepsTheLastTwoRows) {
    fill_buffer(picture, 9);
    fill_buffer(backbuffer, 0);
    copy_words(backbuffer, picture, 31680);
    // 31680 words: rows 0..197.
    constexpr int copied = 198 * SCREEN_WIDTH;
    for (int i = 0; i < PIXEL_BUFFER_BYTES; ++i) ASSERT_EQ(backbuffer->pixels[i], i < copied ? 9 : 0) << i;
    copy_words(backbuffer, picture, 0);  // a count of 0 copies nothing
    // This byte lies just past the first copy, so it would turn 9 if a count of 0 copied the whole
    // buffer.
    EXPECT_EQ(backbuffer->pixels[copied], 0);
}

TEST_F(BlockOps, EveryScreenWriteShowsOneFrameAtTheNextRefresh) {
    fill_buffer(picture, 5);
    // 32000 words are 64000 bytes, all 200 rows of 320.
    copy_words(screen, picture, 32000);
    EXPECT_EQ(timeline_now(), 1000);
    fill_buffer(screen, 0);
    EXPECT_EQ(timeline_now(), 2000);
    ASSERT_EQ(runs.size(), 2u);
    // Each write moved the clock on by 1000, from 0 to 1000 and then 2000, and their runs start at
    // 1 and 2.
    EXPECT_EQ(runs[0].first, 1);
    EXPECT_EQ(runs[1].first, 2);
    EXPECT_EQ(frames_recorded(), 2);
}

TEST_F(BlockOps, GraphicsModeClearsScreenAndDacWithoutTakingTime) {
    // The screen and one DAC component are made non-zero first, so the checks for zero depend on
    // the mode switch.
    fill_buffer(picture, 200);
    copy_words(screen, picture, 32000);
    dac_set_write_index(7);
    dac_write(63);
    set_graphics_mode();
    EXPECT_TRUE(all_zero(*screen));
    EXPECT_TRUE(dac_black());
    // The 1000 comes from the copy to the screen alone; the mode switch adds nothing.
    EXPECT_EQ(timeline_now(), 1000);
}
