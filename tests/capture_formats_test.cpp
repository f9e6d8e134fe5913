// The capture tool's table of output formats, in process: every name finds
// its row, --help and the refusal of an unknown name list each row, and each
// codec's ffmpeg command line reads its row. A new row is a line in each
// table here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "capture/encoding.h"
#include "capture/errors.h"
#include "capture/formats.h"
#include "capture/options.h"

namespace {

Options parse(std::vector<std::string> args) {
    args.insert(args.begin(), "papermoons-capture");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return parse_options(static_cast<int>(argv.size()), argv.data());
}

TEST(CaptureFormats, EveryNameFindsItsRow) {
    struct Case {
        const char* output;
        OutputKind kind;
        Codec codec;
        const char* muxer;  // nullptr: not through ffmpeg
    } cases[] = {
        {"a.mp4", OutputKind::video, Codec::h264, "mp4"},
        {"a.MOV", OutputKind::video, Codec::h264, "mov"},
        {"a.webm", OutputKind::video, Codec::vp9, "webm"},
        {"a.mkv", OutputKind::video, Codec::ffv1, "matroska"},
        {"dir.mp4/a.avi", OutputKind::video, Codec::ffv1, "avi"},
        {"a.Gif", OutputKind::video, Codec::gif, nullptr},
        {"f%04d.png", OutputKind::png_sequence, Codec::png, nullptr},
        {"a.rgb", OutputKind::raw_file, Codec::raw, nullptr},
        {"-", OutputKind::raw_stdout, Codec::raw, nullptr},
    };
    std::vector<const OutputFormat*> reached;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const Options o = parse({c.output});
        EXPECT_EQ(o.format->kind, c.kind);
        EXPECT_EQ(o.format->codec, c.codec);
        if (c.muxer == nullptr)
            EXPECT_EQ(o.format->muxer, nullptr);
        else
            EXPECT_STREQ(o.format->muxer, c.muxer);
        reached.push_back(o.format);
    }
    // No row that no name can reach.
    for (const OutputFormat& f : output_formats())
        EXPECT_NE(std::find(reached.begin(), reached.end(), &f), reached.end()) << format_name(f);
}

TEST(CaptureFormats, HelpListsEachFormatWithItsLines) {
    const std::string formats = "OUTPUT decides the format:\n"
                                "  NAME.mp4, NAME.mov    H.264 video (yuv420p, plays everywhere)\n"
                                "  NAME.webm             VP9 video (yuv420p)\n"
                                "  NAME.mkv, NAME.avi    lossless FFV1 video (RGB, decodes to the exact frames)\n"
                                "  NAME.gif              animated GIF, exact colours, only what changes stored\n"
                                "                        (default 960x800, 25 fps; written without ffmpeg)\n"
                                "  PATTERN.png           one PNG per frame; PATTERN holds one %d or %0Nd field,\n"
                                "                        frames are numbered from 1 (%% is a percent sign)\n"
                                "  NAME.png              one PNG: the frame at --start\n"
                                "  NAME.rgb, -           raw RGB24 frames, 320x200, 70 per second of show time,\n"
                                "                        into NAME.rgb or onto standard output (not a terminal)\n"
                                "Video other than GIF goes through";
    const std::string help = help_text();
    EXPECT_NE(help.find(formats), std::string::npos) << help;
    // The options' defaults and ranges and the exact formats, from the rows.
    for (const char* part : {"  -s, --size WxH        output size (default 1600x1200, 960x800 for GIF)\n",
                             "      --no-aspect       square pixels, no 4:3 correction (default size 320x200)\n",
                             "  -r, --rate R          frames per second: 70 (default), 29.97, 30000/1001...;\n",
                             "                        for GIF 25 by default and at most 50\n",
                             "      --crf N           H.264 and VP9 quality, 0 best to 51 (VP9: 63) smallest;\n"
                             "                        default 18 for H.264, 20 for VP9\n",
                             "\nFFV1, GIF and PNG output are exact already and ignore --crf and --lossless.\n"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
}

// A name of no format is told every format there is.
TEST(CaptureFormats, UnknownTypeIsToldEveryFormat) {
    try {
        parse({"a.txt"});
        ADD_FAILURE() << "a.txt accepted";
    } catch (const UsageError& e) {
        EXPECT_STREQ(e.what(), "unknown output type 'a.txt': use .mp4, .mov, .mkv, .avi, .webm or .gif for video, a "
                               "pattern such as frames/%05d.png for PNG frames, or .rgb or - for raw frames");
    }
}

// The value after the last time flag appears (ffmpeg takes the last), or "".
std::string last_value(const std::vector<std::string>& args, const char* flag) {
    const auto it = std::find(args.rbegin(), args.rend(), flag);
    return it == args.rend() || it == args.rbegin() ? std::string() : *(it - 1);
}

TEST(CaptureFormats, EachCodecsCommandLineReadsItsRow) {
    struct Case {
        std::vector<std::string> args;
        const char* flag;
        std::string value;
    } cases[] = {
        {{"a.mp4"}, "-crf", "18"},
        {{"--crf", "30", "a.mov"}, "-crf", "30"},
        {{"a.mov"}, "-f", "mov"},
        {{"--lossless", "a.mp4"}, "-c:v", "libx264rgb"},
        {{"--lossless", "a.mp4"}, "-pix_fmt", "bgr0"},
        {{"a.webm"}, "-crf", "20"},
        {{"--crf", "63", "a.webm"}, "-crf", "63"},
        {{"-s", "640x480", "a.webm"}, "-vf", "scale=out_color_matrix=bt709:out_range=tv:threads=8,format=yuv420p"},
        {{"--lossless", "a.webm"}, "-pix_fmt", "gbrp"},
        {{"a.webm"}, "-f", "webm"},
        {{"a.mkv"}, "-c:v", "ffv1"},
        {{"a.mkv"}, "-pix_fmt", "bgr0"},
        {{"a.mkv"}, "-f", "matroska"},
        {{"a.avi"}, "-f", "avi"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown + c.flag);
        EXPECT_EQ(last_value(ffmpeg_arguments(parse(c.args), "out"), c.flag), c.value);
    }
    const std::vector<std::string> mkv = ffmpeg_arguments(parse({"a.mkv"}), "x:y.mkv");
    EXPECT_EQ(mkv.front(), "ffmpeg");
    EXPECT_EQ(mkv.back(), "file:x:y.mkv");
}

}  // namespace
