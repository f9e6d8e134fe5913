// The colour tags of the files the capture tool writes, as ffprobe reads them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/capture_support.h"

TEST(CaptureTags, RgbAndYuvVideoSayTheirColoursInFull) {
    // RGB: sRGB primaries and transfer, no matrix, full range; yuv420p:
    // BT.709 in studio range.
    const std::string rgb = "bt709|iec61966-2-1|gbr|pc\n", yuv = "bt709|bt709|bt709|tv\n";
    struct Case {
        std::vector<std::string> args;
        std::string tags;
    };
    const Case cases[] = {
        {{"t.mkv"}, rgb},
        {{"--encoders", "1", "t.mkv"}, rgb},
        {{"--lossless", "t.mp4"}, rgb},
        {{"--lossless", "t.mov"}, rgb},
        {{"--lossless", "t.webm"}, rgb},
        {{"t.mp4"}, yuv},
        {{"t.webm"}, yuv},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> args = {"-q", "-t", "0.5", "-s", "640x400"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(capture(args, dir.path.string()).code, 0) << c.args.back();
        Launch l;
        l.program = "ffprobe";
        l.args = {"-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=color_primaries,color_transfer,color_space,color_range", "-of", "compact=p=0:nk=1",
                  (dir.path / c.args.back()).string()};
        const Outcome o = run(l);
        ASSERT_EQ(o.code, 0) << o.err;
        // ffprobe's order: range, space, transfer, primaries.
        std::vector<std::string> f;
        std::string field;
        for (char ch : o.out_text) {
            if (ch == '|' || ch == '\n') {
                f.push_back(field);
                field.clear();
            } else {
                field.push_back(ch);
            }
        }
        ASSERT_EQ(f.size(), 4u) << o.out_text;
        EXPECT_EQ(f[3] + "|" + f[2] + "|" + f[1] + "|" + f[0] + "\n", c.tags) << c.args.back();
    }
}
