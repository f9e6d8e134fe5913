// Block operations and pixel addressing.
#include <gtest/gtest.h>

#include "video/video.h"

TEST(PixelBuffer, OffsetsFollowRowMajorLayout) {
    EXPECT_EQ(pixel_offset(319, 199), 63999);
    EXPECT_EQ(pixel_offset(0, 1), 320);
    EXPECT_EQ(pixel_offset(0, 0), 0);
    // 16-bit address arithmetic wraps: row 205 is past the end of the buffer.
    EXPECT_EQ(pixel_offset(0, 205), (205 * 320) % 65536);
}
