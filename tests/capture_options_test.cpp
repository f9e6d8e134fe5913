// The capture tool's command line and output schedule, in process.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "capture/errors.h"
#include "capture/encoding.h"
#include "capture/frames.h"
#include "capture/options.h"
#include "capture/writers.h"
#include "capture/yuv.h"

namespace {

// Runs a command line through the same two calls for every test here. The arguments are taken by
// value because parse_options wants writable char pointers, and those pointers refer to the
// strings in this copy.
Options parse(std::vector<std::string> args) {
    args.insert(args.begin(), "papermoons-capture");
    std::vector<char*> argv;
    // The program name has to be inserted before this loop. Inserting into the vector afterwards
    // could move the strings and leave the collected pointers dangling.
    for (std::string& a : args) argv.push_back(a.data());
    // Matches what main receives, where argv[argc] is null. The count passed below is args.size(),
    // so the null is not counted as an argument.
    argv.push_back(nullptr);
    // The command line and then, as the program does, the single picture's range.
    Options o = parse_options(static_cast<int>(args.size()), argv.data());
    // A request for help or the version needs no OUTPUT, so there may be no range to check. Errors
    // from this call reach refusal() in the same way as those from parse_options.
    if (!o.help && !o.version) check_single_picture(o);
    return o;
}

// Labels a table row in the failure output. The separator depends on the text so far being empty,
// so no space comes before the first argument.
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

// Turns the outcome of parse() into one string, so accepted and refused command lines can be
// compared alike. Only UsageError is caught; an exception of another type escapes and fails the
// test that called this.
std::string refusal(const std::vector<std::string>& args) {
    try {
        parse(args);
    } catch (const UsageError& e) {
        return e.what();
    }
    // This text matches none of the expected messages and does not contain "invalid value", so a
    // command line that is wrongly accepted fails both the exact comparisons and the substring
    // search.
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
        // GIF: blocks of 3x4 (2x2 without aspect correction).
        {{"a.gif"}, 960, 800, 25, 1, 0, -1},
        {{"--no-aspect", "a.gif"}, 640, 400, 25, 1, 0, -1},
        {{"--scale", "1", "-r", "50", "a.gif"}, 320, 240, 50, 1, 0, -1},
        {{"-r", "100/65535", "a.gif"}, 960, 800, 20, 13107, 0, -1},  // each frame 655.35 s
        {{"-r", "0.001", "a.mp4"}, 1600, 1200, 1, 1000, 0, -1},
        // Broadcast rates written as decimals are N * 1000 / 1001.
        {{"-r", "29.97", "a.mkv"}, 1600, 1200, 30000, 1001, 0, -1},
        {{"-r", "29.970", "a.mkv"}, 1600, 1200, 30000, 1001, 0, -1},
        {{"-r", "23.976", "a.mkv"}, 1600, 1200, 24000, 1001, 0, -1},
        {{"-r", "23.98", "a.mkv"}, 1600, 1200, 24000, 1001, 0, -1},
        {{"-r", "59.94", "a.mkv"}, 1600, 1200, 60000, 1001, 0, -1},
        {{"-r", "119.88", "a.mkv"}, 1600, 1200, 120000, 1001, 0, -1},
        {{"-r", "29.971", "a.mkv"}, 1600, 1200, 29971, 1000, 0, -1},
        {{"-r", "29.9", "a.mkv"}, 1600, 1200, 299, 10, 0, -1},
        {{"-r", "30", "a.mkv"}, 1600, 1200, 30, 1, 0, -1},
        // Times with units.
        {{"-ss", "90s", "-t", "1500ms", "a.mkv"}, 1600, 1200, 70, 1, 90000000, 91500000},
        {{"-ss", "1m30s", "-to", "1m30.25s", "a.mkv"}, 1600, 1200, 70, 1, 90000000, 90250000},
        {{"-ss", "1h2m", "-t", "0.5ms", "a.mkv"}, 1600, 1200, 70, 1, 3720000000, 3720000500},
        {{"-ss", "2m", "-t", "1h", "a.mkv"}, 1600, 1200, 70, 1, 120000000, 3720000000},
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
    EXPECT_EQ(parse({"-"}).format->kind, OutputKind::raw_stdout);
    EXPECT_STREQ(parse({"SHOW.MOV"}).format->extension, "mov");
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
        {{"-ss", "1:60", "a.mkv"},
         "invalid value '1:60' for -ss: expected show time as seconds (12.5), MM:SS, HH:MM:SS or with units (90s, "
         "1500ms, 1m30s)"},
        {{"a.mkv", "b.mkv"}, "more than one OUTPUT given: 'a.mkv' and 'b.mkv'"},
        {{"-q"}, "no OUTPUT given (see --help)"},
        {{"-t", "0", "a.mkv"}, "--duration must be longer than 0"},
        {{"-ss", "3", "-to", "3", "a.mkv"}, "--end must be later than --start"},
        {{"-s", "641x480", "a.webm"}, "size 641x480 for 'a.webm': this format needs an even width and height"},
        // A time that is a time but too large says the limit it passed.
        {{"-ss", "999999", "a.mkv"}, "invalid value '999999' for -ss: show times go up to 99:59:59.999999, below 100 hours"},
        {{"-t", "100h", "a.mkv"}, "invalid value '100h' for -t: show times go up to 99:59:59.999999, below 100 hours"},
        {{"-to", "6000:00", "a.mkv"}, "invalid value '6000:00' for -to: show times go up to 99:59:59.999999, below 100 hours"},
        {{"--start", "100:00:00", "a.mkv"},
         "invalid value '100:00:00' for --start: show times go up to 99:59:59.999999, below 100 hours"},
        {{"-ss", "1e6", "a.mkv"},
         "invalid value '1e6' for -ss: expected show time as seconds (12.5), MM:SS, HH:MM:SS or with units (90s, "
         "1500ms, 1m30s)"},
        {{"--encoders", "0", "a.mkv"}, "invalid value '0' for --encoders: expected a whole number from 1 to 256"},
        {{"--encoders=257", "a.mkv"}, "invalid value '257' for --encoders: expected a whole number from 1 to 256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        EXPECT_EQ(refusal(c.args), c.message);
    }
    // Spellings of time that are not times: each is refused for --start.
    for (const char* bad : {"1m60s", "1h60m", "1s500ms", "1m500ms", "ms", "s", "1.5m", "1.5h", "1h1h", "1s1m", "90x",
                            "1.0000001s", "1.0001ms", "100h", "99h60m"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(refusal({"--start", bad, "a.mkv"}).find("invalid value"), std::string::npos);
    }
}

TEST(CaptureOptions, ChoicesOfSizeQualityAndRange) {
    // --fit: the largest picture of the show's shape, centred in the frame.
    struct Fit {
        std::vector<std::string> args;
        int width, height, picture_width, picture_height;
    } fits[] = {
        {{"-s", "1920x1080", "--fit", "a.mp4"}, 1920, 1080, 1440, 1080},
        {{"-s", "1920x1080", "a.mp4"}, 1920, 1080, 1920, 1080},
        {{"-s", "1000x1000", "--fit", "a.mkv"}, 1000, 1000, 1000, 750},
        {{"-s", "1920x1080", "--fit", "--no-aspect", "a.mkv"}, 1920, 1080, 1728, 1080},
        {{"--fit", "a.mp4"}, 1600, 1200, 1600, 1200},
    };
    for (const Fit& f : fits) {
        SCOPED_TRACE(joined(f.args));
        const Options o = parse(f.args);
        EXPECT_EQ(o.width, f.width);
        EXPECT_EQ(o.height, f.height);
        EXPECT_EQ(o.picture_width, f.picture_width);
        EXPECT_EQ(o.picture_height, f.picture_height);
    }

    EXPECT_EQ(parse({"-ss", "99:59:59.999999", "a.mkv"}).start_us, 359999999999);
    EXPECT_EQ(parse({"-ss", "359999.999999s", "a.mkv"}).start_us, 359999999999);
    EXPECT_EQ(parse({"--crf", "20", "a.mp4"}).crf, 20);
    EXPECT_EQ(parse({"--crf", "51", "a.mov"}).crf, 51);
    // Raw output ignores any quality, with a note.
    EXPECT_EQ(parse({"--crf", "99", "--lossless", "a.rgb"}).notes,
              "raw frames are always 320x200 at 70 per second; ignoring --crf, --lossless");
    EXPECT_EQ(parse({"--crf=63", "a.webm"}).crf, 63);
    EXPECT_EQ(parse({"a.mp4"}).crf, -1);
    EXPECT_TRUE(parse({"--lossless", "a.mp4"}).lossless);
    // Lossless H.264 and VP9 are RGB: no even sizes needed.
    EXPECT_EQ(parse({"--lossless", "-s", "321x201", "a.webm"}).width, 321);
    EXPECT_EQ(parse({"--frames", "12", "a.mkv"}).frames, 12);
    EXPECT_EQ(parse({"a.mkv"}).frames, -1);
    // The animated pictures' limits, just inside: 90 a second, a WebP
    // frame of 16777 s, an APNG delay of 65535/1.
    EXPECT_EQ(parse({"-r", "90", "a.webp"}).rate.num, 90);
    EXPECT_EQ(parse({"-r", "1/16777", "a.webp"}).rate.den, 16777);
    EXPECT_EQ(parse({"-r", "1/65535", "a.apng"}).rate.den, 65535);
    EXPECT_EQ(parse({"--no-aspect", "a.apng"}).width, 640);
    EXPECT_EQ(parse({"a.webp"}).height, 800);

    // A PNG name without a field is one picture: the frame at --start.
    const Options still = parse({"-ss", "3", "shot.png"});
    EXPECT_EQ(still.format->kind, OutputKind::png_sequence);
    EXPECT_FALSE(still.pattern.numbered);
    EXPECT_EQ(still.pattern.name(1), "shot.png");
    EXPECT_EQ(still.frames, 1);
    EXPECT_EQ(parse({"-t", "0.01", "shot.png"}).end_us, 10000);  // one frame at 70 per second
    EXPECT_EQ(parse({"--frames", "1", "-r", "5", "shot.png"}).frames, 1);

    struct Refused {
        std::vector<std::string> args;
        std::string message;
    } refused[] = {
        {{"--crf", "52", "a.mp4"}, "--crf 52: H.264 takes 0 to 51"},
        {{"--crf", "64", "a.webm"}, "invalid value '64' for --crf: expected a whole number from 0 to 63"},
        {{"--crf", "20", "--lossless", "a.mp4"}, "give either --crf or --lossless, not both"},
        {{"--lossless", "--crf", "20", "a.webm"}, "give either --crf or --lossless, not both"},
        // Each format's own range.
        {{"--crf", "99", "a.mp4"}, "--crf 99: H.264 takes 0 to 51"},
        {{"--crf", "64", "a.mov"}, "--crf 64: H.264 takes 0 to 51"},
        {{"--crf", "99", "a.webm"}, "invalid value '99' for --crf: expected a whole number from 0 to 63"},
        {{"--crf", "1000", "a.webm"}, "invalid value '1000' for --crf: expected a whole number from 0 to 63"},
        {{"--crf=high", "a.mp4"}, "invalid value 'high' for --crf: expected a whole number (H.264 0 to 51, VP9 0 to 63)"},
        {{"--frames", "0", "a.mkv"}, "invalid value '0' for --frames: expected a whole number of frames from 1"},
        {{"--frames", "5", "-t", "1", "a.mkv"}, "give one of --end, --duration and --frames, not more"},
        {{"-r", "50.001", "a.gif"},
         "a GIF shows at most 50 frames per second (each frame at least 2 hundredths of a second): give -r 50 or less"},
        {{"a.gif", "-r", "70"},
         "a GIF shows at most 50 frames per second (each frame at least 2 hundredths of a second): give -r 50 or less"},
        // Its delays are 16-bit: 655.35 s at most, 100/65535 frames a second at least.
        {{"-r", "0.001", "a.gif"}, "a GIF shows each frame at most 655.35 seconds: give -r 0.002 or more"},
        {{"-r", "100/65536", "a.gif"}, "a GIF shows each frame at most 655.35 seconds: give -r 0.002 or more"},
        // Browsers show a frame of 10 ms or less for 100 ms: at most 90 a second, 11 ms each.
        {{"-r", "90.001", "a.webp"},
         "a WebP shows at most 90 frames per second (each frame at least 11 ms): give -r 90 or less"},
        {{"a.apng", "-r", "100"},
         "an APNG shows at most 90 frames per second (each frame at least 11 ms): give -r 90 or less"},
        // A WebP frame lasts 16777215 ms at most, 1677721 hundredths whole.
        {{"-r", "1/16778", "a.webp"}, "a WebP shows each frame at most 16777.21 seconds: give -r 0.001 or more"},
        // An APNG's delay is the fraction den/num of 16-bit numbers.
        {{"-r", "65.537", "a.apng"},
         "an APNG holds each frame's delay as a fraction of whole numbers up to 65535, which a rate of 65537/1000 is "
         "not: give one such as 29.97 or 30000/1001"},
        {{"-r", "1/65536", "a.apng"},
         "an APNG holds each frame's delay as a fraction of whole numbers up to 65535, which a rate of 1/65536 is "
         "not: give one such as 29.97 or 30000/1001"},
        {{"-s", "3x200", "a.mkv"}, "size 3x200 for 'a.mkv': FFV1 needs a width and height of at least 4"},
        {{"-s", "200x3", "a.avi"}, "size 200x3 for 'a.avi': FFV1 needs a width and height of at least 4"},
        {{"-t", "1", "shot.png"},
         "'shot.png' is a single picture but the range holds 70 frames: name a series with a frame-number field such "
         "as %05d, or give one frame"},
        {{"--frames", "2", "shot.png"},
         "'shot.png' is a single picture but the range holds 2 frames: name a series with a frame-number field such "
         "as %05d, or give one frame"},
        {{"f%s.png"}, "PNG output needs exactly one frame-number field such as %05d in 'f%s.png' (write %% for a "
                      "percent sign)"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(joined(r.args));
        EXPECT_EQ(refusal(r.args), r.message);
    }
    // Outputs that are exact whatever is asked take --crf and --lossless
    // alike: both ignored, with a note.
    struct Noted {
        std::vector<std::string> args;
        std::string notes;
    } noted[] = {
        {{"--crf", "20", "a.mkv"}, "'a.mkv' is exact already; ignoring --crf"},
        {{"--lossless", "a.mkv"}, "'a.mkv' is exact already; ignoring --lossless"},
        {{"--lossless", "a.avi"}, "'a.avi' is exact already; ignoring --lossless"},
        {{"--crf", "99", "a.gif"}, "'a.gif' is exact already; ignoring --crf"},
        {{"--lossless", "a.gif"}, "'a.gif' is exact already; ignoring --lossless"},
        {{"--crf", "20", "f%03d.png"}, "'f%03d.png' is exact already; ignoring --crf"},
        {{"--lossless", "shot.png"}, "'shot.png' is exact already; ignoring --lossless"},
        {{"--crf", "20", "--lossless", "a.mkv"}, "'a.mkv' is exact already; ignoring --crf, --lossless"},
    };
    for (const Noted& n : noted) {
        SCOPED_TRACE(joined(n.args));
        const Options o = parse(n.args);
        EXPECT_EQ(o.notes, n.notes);
        EXPECT_EQ(o.crf, -1);
        EXPECT_FALSE(o.lossless);
    }
    EXPECT_EQ(parse({"a.mkv"}).notes, "");
    EXPECT_EQ(parse({"--lossless", "a.mp4"}).notes, "");

    // --encoders is FFV1's; the other formats say they ignore it.
    EXPECT_EQ(parse({"--encoders", "4", "a.mkv"}).encoders, 4);
    EXPECT_EQ(parse({"--encoders", "4", "a.avi"}).notes, "");
    EXPECT_EQ(parse({"--encoders", "4", "a.mp4"}).notes,
              "ignoring --encoders: only .mkv and .avi output is encoded in parts");
    EXPECT_EQ(parse({"--encoders", "4", "--crf", "3", "a.gif"}).notes,
              "'a.gif' is exact already; ignoring --crf; ignoring --encoders: only .mkv and .avi output is encoded in "
              "parts");
    EXPECT_EQ(parse({"--encoders", "4", "a.rgb"}).notes,
              "raw frames are always 320x200 at 70 per second; ignoring --encoders");

    // The smallest sizes FFV1 takes.
    EXPECT_EQ(parse({"-s", "4x4", "a.mkv"}).width, 4);
}

// frames_through(n) counts the output frames due by the time timeline frame n has been shown, and
// done(n) tells whether n written frames complete the range. Timeline frames count from 1 and
// output frames from 0.
TEST(OutputSchedule, FramesDueWhileEachTimelineFrameIsOnShow) {
    // At 70 per second from 0, output frame j shows timeline frame j + 1.
    const OutputSchedule native(0, -1, Rate{70, 1});
    EXPECT_EQ(native.frames_through(0), 0);
    EXPECT_EQ(native.frames_through(1), 1);
    EXPECT_EQ(native.frames_through(17000), 17000);
    // With neither an end nor a frame count, no number of written frames completes the schedule.
    EXPECT_FALSE(native.done(1000000));

    // From 1.01 s at 30 per second, frame j shows 1 + floor((2121 + 70j) / 30):
    // frames 71, 74, 76, 78, 81, ...
    const OutputSchedule thirty(1010000, -1, Rate{30, 1});
    // Frame 1 has (2121 + 70) / 30 = 73.03, so it shows timeline frame 74: the count stays at 1
    // through 73 and becomes 2 at 74. Spelling out the first pair gives the list its element type,
    // which the bare braces after it cannot.
    for (auto [last, due] : {std::pair{70, 0}, {71, 1}, {73, 1}, {74, 2}, {75, 2}, {76, 3}, {78, 4}, {80, 4}, {81, 5}})
        EXPECT_EQ(thirty.frames_through(last), due) << last;

    // 1 s to 2.5 s at 70: 105 frames, timeline frames 71..175.
    const OutputSchedule range(1000000, 2500000, Rate{70, 1});
    EXPECT_EQ(range.frames_through(175), 105);
    // The end is exclusive. Output frame 105 would be due at exactly 2.5 s and show timeline frame
    // 176, so the count stays at 105.
    EXPECT_EQ(range.frames_through(176), 105);
    EXPECT_FALSE(range.done(104));
    EXPECT_TRUE(range.done(105));

    // One second at 30000/1001 holds frames 0..29 (frame 29 is due at 0.9676 s).
    const OutputSchedule ntsc(0, 1000000, Rate{30000, 1001});
    // Frame 30 would be due at 30 * 1001 / 30000 = 1.001 s, just past the end.
    EXPECT_EQ(ntsc.frames_through(1000), 30);
    // 30000 frames last 30000 * 1001 / 30000 seconds, which is exactly 1001; a rate rounded to
    // 29.97 would drift from that.
    EXPECT_DOUBLE_EQ(ntsc.seconds(30000), 1001.0);

    // --frames bounds the range as an end does.
    const OutputSchedule counted(0, -1, Rate{25, 1}, 3);
    EXPECT_EQ(counted.frames_through(1000), 3);
    EXPECT_TRUE(counted.done(3));
    EXPECT_EQ(counted.frames_in_range(), 3);
    // When both an end and a count are given, the smaller wins: one second at 25 holds 25 frames,
    // fewer than the 100 allowed.
    EXPECT_EQ(OutputSchedule(0, 1000000, Rate{25, 1}, 100).frames_in_range(), 25);
    // -1 means the length is unknown, since this schedule has neither limit.
    EXPECT_EQ(native.frames_in_range(), -1);

    // Near the 100-hour limit at a million frames per second the products
    // pass 64 bits: 70 * start is 25199930 frames exactly, and within the
    // next frame fall j < 1e6 / 70, 14286 frames.
    const OutputSchedule late(359999000000, -1, Rate{1000000, 1});
    // The start falls exactly where timeline frame 25199931 begins, so nothing is due through the
    // frame before it. The product 359999000000 * 70 * 1000000 is about 2.5e19, beyond the 9.2e18
    // a signed 64-bit integer holds.
    EXPECT_EQ(late.frames_through(25199930), 0);
    EXPECT_EQ(late.frames_through(25199931), 14286);
}

}  // namespace

// The frames H.264 is handed: BT.709 studio range, worked out by hand from
// Y = 16 + 219 Y'/255, Cb = 128 + 224 (B - Y') / 1.8556 / 255,
// Cr = 128 + 224 (R - Y') / 1.5748 / 255, Y' = 0.2126 R + 0.7152 G + 0.0722 B.
TEST(YuvFrames, StudioRangeNearestPixelsAndChromaMeans) {
    // The expected bytes are one Y for each output pixel, then one Cb and one Cr for each 2x2
    // block: 4 + 1 + 1 for a 2x2 picture, and 20 + 5 + 5 for the 10x2 one.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> rgb;
        int src_width, src_height, out_width, out_height;
        std::vector<std::uint8_t> yuv;  // Y plane, then Cb, then Cr
    } cases[] = {
        {"white", {255, 255, 255}, 1, 1, 2, 2, {235, 235, 235, 235, 128, 128}},
        {"black", {0, 0, 0}, 1, 1, 2, 2, {16, 16, 16, 16, 128, 128}},
        // Red: Y 62.56, Cb 102.34, Cr 240; blue: Y 31.81, Cb 240, Cr 117.73;
        // the one chroma sample is their mean: 171.17 and 178.87.
        {"red beside blue", {255, 0, 0, 0, 0, 255}, 2, 1, 2, 2, {63, 32, 63, 32, 171, 179}},
        // Five columns and two rows a pixel: each output pixel takes the
        // source pixel under its centre.
        {"enlarged five times across",
         {255, 255, 255, 0, 0, 0},
         2,
         1,
         10,
         2,
         {235, 235, 235, 235, 235, 16, 16, 16, 16, 16, 235, 235, 235, 235, 235, 16, 16, 16, 16, 16,
          128, 128, 128, 128, 128, 128, 128, 128, 128, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The extra byte lies just past the expected output. It must still be 0xAA after the call,
        // which shows that the conversion did not write beyond width * height * 3 / 2 bytes.
        std::vector<std::uint8_t> out(c.yuv.size() + 1, 0xAA);  // one guard byte
        rgb_to_yuv420(c.rgb.data(), c.src_width, c.src_height, c.out_width, c.out_height, out.data());
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end() - 1), c.yuv);
        EXPECT_EQ(out.back(), 0xAA);
    }
}

// Whole multiples are judged against 320x200 for each side separately: the default 1600x1200 is 5
// by 6 and passes, 640x400 is 2 by 2, but 640x480 fails because 480 / 200 is 2.4.
TEST(YuvFrames, OnlyLossyH264AtWholeMultiplesIsHandedYuv) {
    EXPECT_TRUE(yuv_input(parse({"show.mp4"})));
    EXPECT_TRUE(yuv_input(parse({"-s", "640x400", "show.mov"})));
    EXPECT_FALSE(yuv_input(parse({"-s", "640x480", "show.mp4"})));
    EXPECT_FALSE(yuv_input(parse({"--lossless", "show.mp4"})));
    EXPECT_FALSE(yuv_input(parse({"show.webm"})));
    EXPECT_FALSE(yuv_input(parse({"show.mkv"})));
    const std::vector<std::string> args = ffmpeg_arguments(parse({"show.mp4"}), "out.mp4");
    // Gives the argument that follows the first occurrence of a flag, or an empty string when the
    // flag is absent or comes last, so a missing flag fails the comparison instead of reading past
    // the end.
    const auto after = [&](const char* flag) {
        const auto it = std::find(args.begin(), args.end(), flag);
        return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
    };
    EXPECT_EQ(after("-pix_fmt"), "yuv420p");
    EXPECT_EQ(after("-s"), "1600x1200");
    EXPECT_EQ(after("-color_range"), "tv");
    // The frames handed over already have the output's size and pixel format, so no filter is
    // expected to scale or convert them.
    EXPECT_EQ(std::find(args.begin(), args.end(), "-vf"), args.end());
}
