// The 8x8 font table.
#include <gtest/gtest.h>

#include "text/font.h"

namespace {
int ink_in_row(int code, int row) {
    int n = 0;
    // Bits are summed whatever their order, so this counts lit pixels but says nothing about which
    // columns they are in.
    for (int c = 0; c < 8; ++c) n += (font8x8[code * 8 + row] >> c) & 1;
    return n;
}
}  // namespace

TEST(Font, EveryPrintableCodeHasInkAndTheOthersAreBlank) {
    for (int code = 0; code < 128; ++code) {
        int ink = 0;
        for (int row = 0; row < 8; ++row) ink += ink_in_row(code, row);
        // Codes 33 to 90 run from '!' to 'Z', so space (32), lowercase letters and everything from
        // '[' up must be blank.
        if (code >= 33 && code <= 90)
            EXPECT_GT(ink, 0) << "code " << code;
        else
            EXPECT_EQ(ink, 0) << "code " << code;
    }
}

TEST(Font, CapitalsAndDigitsShareCapHeightAndBaseline) {
    for (int code = '0'; code <= 'Z'; ++code) {
        // Codes 58 to 64 are the punctuation between '9' and 'A', which is not held to these rows.
        if (code > '9' && code < 'A') continue;
        EXPECT_GT(ink_in_row(code, 0), 0) << static_cast<char>(code) << " reaches the cap height";
        EXPECT_GT(ink_in_row(code, 6), 0) << static_cast<char>(code) << " stands on the baseline";
        EXPECT_EQ(ink_in_row(code, 7), 0) << static_cast<char>(code) << " stays above row 7";
    }
}

TEST(Font, ColumnSevenIsLeftForTheGapBetweenCells) {
    // Bit 0 is column 7, as 0x80 >> 7 is 1.
    for (int i = 0; i < 128 * 8; ++i) EXPECT_EQ(font8x8[i] & 1, 0) << "code " << i / 8 << " row " << i % 8;
}
