// The capture tool's command line and output schedule, in process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/errors.h"
#include "capture/frames.h"
#include "capture/options.h"

namespace {

Options parse(std::vector<std::string> args) {
    args.insert(args.begin(), "papermoons-capture");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parse_options(static_cast<int>(args.size()), argv.data());
}

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

std::string refusal(const std::vector<std::string>& args) {
    try {
        parse(args);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(CaptureOptions, EverySpellingSetsTheSameThing) {
    struct Case {
        std::vector<std::string> args;
        int width, height;
        std::int64_t rate_num, rate_den, start_us, end_us;
    } cases[] = {
        {{"-s", "640x480", "a.mkv"}, 640, 480, 70, 1, 0, -1},
        {{"--size", "640X480", "a.mkv"}, 640, 480, 70, 1, 0, -1},
        {{"--size=640x480", "a.mkv"}, 640, 480, 70, 1, 0, -1},
        {{"--scale", "2", "a.mkv"}, 640, 480, 70, 1, 0, -1},
        {{"--scale=3", "--no-aspect", "a.mkv"}, 960, 600, 70, 1, 0, -1},
        {{"a.gif"}, 640, 480, 25, 1, 0, -1},
        {{"-r", "30000/1001", "a.mkv"}, 1600, 1200, 30000, 1001, 0, -1},
        {{"--rate=12.5", "a.mkv"}, 1600, 1200, 25, 2, 0, -1},
        {{"-ss", "1:30", "-to", "0:01:31.5", "a.mkv"}, 1600, 1200, 70, 1, 90000000, 91500000},
        {{"--start=2", "--duration=.25", "a.mkv"}, 1600, 1200, 70, 1, 2000000, 2250000},
        {{"--start", "2", "-t", "1", "--", "-a.mkv"}, 1600, 1200, 70, 1, 2000000, 3000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Options o = parse(c.args);
        EXPECT_EQ(o.width, c.width);
        EXPECT_EQ(o.height, c.height);
        EXPECT_EQ(o.rate.num, c.rate_num);
        EXPECT_EQ(o.rate.den, c.rate_den);
        EXPECT_EQ(o.start_us, c.start_us);
        EXPECT_EQ(o.end_us, c.end_us);
    }
    EXPECT_EQ(parse({"--", "-a.mkv"}).output, "-a.mkv");
    EXPECT_EQ(parse({"-"}).kind, OutputKind::raw_stdout);
    EXPECT_EQ(parse({"SHOW.MOV"}).format, VideoFormat::mov);
    EXPECT_EQ(parse({"d.x/f%03d.png"}).pattern.name(7), "d.x/f007.png");
    EXPECT_EQ(parse({"-s", "64x64", "-r", "5", "out.rgb"}).notes,
              "raw frames are always 320x200 at 70 per second; ignoring -s, -r");
    EXPECT_TRUE(parse({"-q", "--help", "--bogus"}).help);
}

TEST(CaptureOptions, RefusalsNameTheProblem) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--bogus", "a.mkv"}, "unknown option --bogus (see --help)"},
        {{"-s=640x480", "a.mkv"}, "unknown option -s=640x480 (see --help)"},
        {{"--force=yes", "a.mkv"}, "--force takes no value"},
        {{"a.mkv", "-r"}, "-r needs a value (see --help)"},
        {{"--size=640", "a.mkv"}, "invalid value '640' for --size: expected WIDTHxHEIGHT, each 1..8192, such as 1600x1200"},
        {{"--scale", "26", "a.mkv"}, "invalid value '26' for --scale: expected a whole number from 1 to 25"},
        {{"-ss", "1:60", "a.mkv"}, "invalid value '1:60' for -ss: expected show time as seconds (12.5), MM:SS or HH:MM:SS"},
        {{"a.mkv", "b.mkv"}, "more than one OUTPUT given: 'a.mkv' and 'b.mkv'"},
        {{"-q"}, "no OUTPUT given (see --help)"},
        {{"a.txt"}, "unknown output type 'a.txt': use .mp4, .mov, .mkv, .avi, .webm or .gif for video, a pattern such "
                    "as frames/%05d.png for PNG frames, or .rgb or - for raw frames"},
        {{"-t", "0", "a.mkv"}, "--duration must be longer than 0"},
        {{"-ss", "3", "-to", "3", "a.mkv"}, "--end must be later than --start"},
        {{"-s", "641x480", "a.webm"}, "size 641x480 for 'a.webm': this format needs an even width and height"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        EXPECT_EQ(refusal(c.args), c.message);
    }
}

TEST(OutputSchedule, FramesDueWhileEachTimelineFrameIsOnShow) {
    // At 70 per second from 0, output frame j shows timeline frame j + 1.
    const OutputSchedule native(0, -1, Rate{70, 1});
    EXPECT_EQ(native.frames_through(0), 0);
    EXPECT_EQ(native.frames_through(1), 1);
    EXPECT_EQ(native.frames_through(17000), 17000);
    EXPECT_FALSE(native.done(1000000));

    // From 1.01 s at 30 per second, frame j shows 1 + floor((2121 + 70j) / 30):
    // frames 71, 74, 76, 78, 81, ...
    const OutputSchedule thirty(1010000, -1, Rate{30, 1});
    for (auto [last, due] : {std::pair{70, 0}, {71, 1}, {73, 1}, {74, 2}, {75, 2}, {76, 3}, {78, 4}, {80, 4}, {81, 5}})
        EXPECT_EQ(thirty.frames_through(last), due) << last;

    // 1 s to 2.5 s at 70: 105 frames, timeline frames 71..175.
    const OutputSchedule range(1000000, 2500000, Rate{70, 1});
    EXPECT_EQ(range.frames_through(175), 105);
    EXPECT_EQ(range.frames_through(176), 105);
    EXPECT_FALSE(range.done(104));
    EXPECT_TRUE(range.done(105));

    // One second at 30000/1001 holds frames 0..29 (frame 29 is due at 0.9676 s).
    const OutputSchedule ntsc(0, 1000000, Rate{30000, 1001});
    EXPECT_EQ(ntsc.frames_through(1000), 30);
    EXPECT_DOUBLE_EQ(ntsc.seconds(30000), 1001.0);

    // Near the 100-hour limit at a million frames per second the products
    // pass 64 bits: 70 * start is 25199930 frames exactly, and within the
    // next frame fall j < 1e6 / 70, 14286 frames.
    const OutputSchedule late(359999000000, -1, Rate{1000000, 1});
    EXPECT_EQ(late.frames_through(25199930), 0);
    EXPECT_EQ(late.frames_through(25199931), 14286);
}

}  // namespace
