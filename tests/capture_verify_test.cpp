// papermoons-capture --verify: exact files named with their part of the
// show, a changed frame found, damaged and hostile files refused in one line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/capture_support.h"

namespace {

Outcome verify(const std::string& file, const std::string& dir) {
    Launch l;
    l.args = {"--verify", file};
    l.dir = dir;
    l.kill_after = 300;  // a hang is a failure, never a stuck test
    return run(l);
}

Outcome ffmpeg(const std::vector<std::string>& args, const std::string& dir) {
    Launch l;
    l.program = "ffmpeg";
    l.args = {"-nostdin", "-v", "error", "-y"};
    l.args.insert(l.args.end(), args.begin(), args.end());
    l.dir = dir;
    return run(l);
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace

TEST(CaptureVerify, ExactOutputsSayWhichPartOfTheShowAtWhichRateAndSize) {
    // Ranges worked out from the commands: 1 s from 10 s at 70 fps is 70
    // frames, at 25 fps 25, and so on.
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"-ss", "10", "-t", "1", "a.mkv"}, "a.mkv: exact: show 0:10.000 to 0:11.000, 70 fps, 1600x1200, 70 frames\n"},
        {{"-ss", "10", "-t", "1", "a.gif"}, "a.gif: exact: show 0:10.000 to 0:11.000, 25 fps, 960x800, 25 frames\n"},
        {{"-ss", "10", "-t", "1", "-r", "30", "-s", "640x400", "--lossless", "a.mp4"},
         "a.mp4: exact: show 0:10.000 to 0:11.000, 30 fps, 640x400, 30 frames\n"},
        {{"-ss", "10", "-t", "0.4", "-r", "30000/1001", "--lossless", "--no-aspect", "a.webm"},
         "a.webm: exact: show 0:10.000 to 0:10.400, 29.970 (30000/1001) fps, 320x200, 12 frames\n"},
        {{"--frames", "4", "-s", "64x40", "f%03d.png"}, "f%03d.png: exact: show 0:00.000 to 0:00.057, 70 fps, 64x40, 4 frames\n"},
        {{"-ss", "30", "-t", "0.5", "--native", "n.mkv"}, "n.mkv: exact: show 0:30.000 to 0:30.500, 70 fps, 320x200, 35 frames\n"},
        {{"-ss", "30", "-t", "0.5", "--native", "--encoders", "1", "n.mkv"},
         "n.mkv: exact: show 0:30.000 to 0:30.500, 70 fps, 320x200, 35 frames\n"},
        {{"-ss", "30", "-t", "0.5", "--native", "--lossless", "n.mov"},
         "n.mov: exact: show 0:30.000 to 0:30.500, 70 fps, 320x200, 35 frames\n"},
        {{"-ss", "30", "-t", "0.5", "--native", "--lossless", "n.webm"},
         "n.webm: exact: show 0:30.000 to 0:30.500, 70 fps, 320x200, 35 frames\n"},
        {{"-ss", "30", "-t", "0.4", "--native", "n.gif"}, "n.gif: exact: show 0:30.000 to 0:30.400, 25 fps, 320x200, 10 frames\n"},
        {{"-ss", "30", "-t", "0.5", "--native", "f%02d.png"},
         "f%02d.png: exact: show 0:30.000 to 0:30.500, 70 fps, 320x200, 35 frames\n"},
        {{"-ss", "30", "-t", "0.2", "-s", "640x480", "a.avi"}, "a.avi: exact: show 0:30.000 to 0:30.200, 70 fps, 640x480, 14 frames\n"},
        // WebP's rate from its durations (40 ms; 14, 14, 14, 15, ...; 80 ms), APNG's from its delays.
        {{"-ss", "10", "-t", "1", "a.webp"}, "a.webp: exact: show 0:10.000 to 0:11.000, 25 fps, 960x800, 25 frames\n"},
        {{"-ss", "30", "-t", "0.5", "-r", "70", "--native", "n.webp"},
         "n.webp: exact: show 0:30.000 to 0:30.500, 70 fps, 320x200, 35 frames\n"},
        {{"-ss", "0", "-t", "2", "-r", "12.5", "--no-aspect", "a.webp"},
         "a.webp: exact: show 0:00.000 to 0:02.000, 12.500 (25/2) fps, 640x400, 25 frames\n"},
        // 33 frames of 29.97 per second: the 31st starts at 1001 ms, where 30 a second would start it at 1000.
        {{"-ss", "30", "-t", "1.1", "-r", "29.97", "-s", "320x200", "a.webp"},
         "a.webp: exact: show 0:30.000 to 0:31.101, 29.970 (30000/1001) fps, 320x200, 33 frames\n"},
        {{"-ss", "30", "-t", "0.4", "a.apng"}, "a.apng: exact: show 0:30.000 to 0:30.400, 25 fps, 960x800, 10 frames\n"},
        {{"-ss", "10", "-t", "0.4", "-r", "30000/1001", "--no-aspect", "a.apng"},
         "a.apng: exact: show 0:10.000 to 0:10.400, 29.970 (30000/1001) fps, 640x400, 12 frames\n"},
        {{"-ss", "30", "-t", "0.2", "-s", "1000x700", "--lossless", "a.mp4"},
         "a.mp4: exact: show 0:30.000 to 0:30.200, 70 fps, 1000x700, 14 frames\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome made = capture(args, dir.path.string());
        ASSERT_EQ(made.code, 0) << made.err;
        const Outcome v = verify(c.args.back(), dir.path.string());
        EXPECT_EQ(v.code, 0) << v.err;
        EXPECT_EQ(v.out_text, c.line);
        EXPECT_EQ(v.err, "");
    }
}

TEST(CaptureVerify, ASinglePictureIsTheShowsFrame) {
    TempDir dir;
    ASSERT_EQ(capture({"-q", "-ss", "10", "-s", "960x600", "still.png"}, dir.path.string()).code, 0);
    const Outcome v = verify("still.png", dir.path.string());
    EXPECT_EQ(v.code, 0) << v.err;
    // The show holds a frame for one or more of its timeline frames: the
    // range named holds 10 s.
    const std::string said = "still.png: exact: the show's frame from 0:";
    ASSERT_EQ(v.out_text.rfind(said, 0), 0u) << v.out_text;
    const double from = std::stod(v.out_text.substr(said.size(), 6));
    const std::size_t to_at = v.out_text.find(" to 0:");
    ASSERT_NE(to_at, std::string::npos);
    const double to = std::stod(v.out_text.substr(to_at + 6, 6));
    EXPECT_LE(from, 10.0);
    EXPECT_GT(to, 10.0);
    EXPECT_LT(to - from, 1.0);
    EXPECT_EQ(v.out_text.substr(to_at + 12), ", 960x600\n");
}

TEST(CaptureVerify, AFileMadeElsewhereWithOneChangedPixelIsNamedAtThatFrame) {
    TempDir dir;
    ASSERT_EQ(capture({"-q", "-ss", "10", "--frames", "20", "show.rgb"}, dir.path.string()).code, 0);
    std::string frames = read_all(dir.path / "show.rgb");
    ASSERT_EQ(frames.size(), 20 * FRAME_BYTES);
    const std::vector<std::string> encode = {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "320x200", "-r", "70",
                                             "-i", "show.rgb", "-c:v", "ffv1"};
    // ffmpeg's own encoding of the very frames is exact too.
    std::vector<std::string> same = encode;
    same.push_back("same.mkv");
    ASSERT_EQ(ffmpeg(same, dir.path.string()).code, 0);
    const Outcome exact = verify("same.mkv", dir.path.string());
    EXPECT_EQ(exact.code, 0) << exact.err;
    EXPECT_EQ(exact.out_text, "same.mkv: exact: show 0:10.000 to 0:10.286, 70 fps, 320x200, 20 frames\n");

    // One component of one pixel of the ninth frame 40 away from the show's.
    char& byte = frames[8 * FRAME_BYTES + 1000 * 3 + 1];
    const unsigned char was = static_cast<unsigned char>(byte);
    byte = static_cast<char>(was >= 128 ? was - 40 : was + 40);
    write_all(dir.path / "show.rgb", frames);
    std::vector<std::string> changed = encode;
    changed.push_back("changed.mkv");
    ASSERT_EQ(ffmpeg(changed, dir.path.string()).code, 0);
    const Outcome v = verify("changed.mkv", dir.path.string());
    EXPECT_EQ(v.code, 1) << v.err;
    EXPECT_EQ(v.out_text, "changed.mkv: differs: show from 0:10.000, 70 fps, 320x200; first at frame 9 (show time "
                          "0:10.114): 1 of 64000 pixels differ, by up to 40, PSNR 68.9 dB\n");
}

TEST(CaptureVerify, AClipWithOneFrameReplacedIsNamedAtThatFrame) {
    // The title fire, which changes every frame: frame 12 of the clip
    // replaced by its frame 30, then encoded again by the tool's own
    // lossless H.264 through a raw file.
    TempDir dir;
    ASSERT_EQ(capture({"-q", "-ss", "30", "--frames", "40", "fire.rgb"}, dir.path.string()).code, 0);
    std::string frames = read_all(dir.path / "fire.rgb");
    ASSERT_EQ(frames.size(), 40 * FRAME_BYTES);
    const std::string was = frames.substr(11 * FRAME_BYTES, FRAME_BYTES), now = frames.substr(29 * FRAME_BYTES, FRAME_BYTES);
    ASSERT_NE(was, now);
    frames.replace(11 * FRAME_BYTES, FRAME_BYTES, now);
    write_all(dir.path / "fire.rgb", frames);
    ASSERT_EQ(ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "320x200", "-r", "70", "-i", "fire.rgb", "-c:v",
                      "libx264rgb", "-qp", "0", "replaced.mp4"},
                     dir.path.string())
                  .code,
              0);
    // What differs, worked out here from the two frames.
    std::size_t pixels = 0;
    int largest = 0;
    double squared = 0;
    for (std::size_t i = 0; i < FRAME_BYTES; i += 3) {
        bool differs = false;
        for (std::size_t k = i; k < i + 3; ++k) {
            const int d = std::abs(int{static_cast<unsigned char>(was[k])} - int{static_cast<unsigned char>(now[k])});
            largest = std::max(largest, d);
            squared += d * d;
            differs = differs || d != 0;
        }
        pixels += differs;
    }
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "replaced.mp4: differs: show from 0:30.000, 70 fps, 320x200; first at frame 12 (show time 0:30.157): "
                  "%zu of 64000 pixels differ, by up to %d, PSNR %.1f dB\n",
                  pixels, largest, 10 * std::log10(255.0 * 255.0 * FRAME_BYTES / squared));
    const Outcome v = verify("replaced.mp4", dir.path.string());
    EXPECT_EQ(v.code, 1) << v.err;
    EXPECT_EQ(v.out_text, expected);
}

TEST(CaptureVerify, ALossyFileGivesItsPsnr) {
    TempDir dir;
    ASSERT_EQ(capture({"-q", "-ss", "10", "-t", "0.5", "-s", "640x400", "clip.webm"}, dir.path.string()).code, 0);
    const Outcome v = verify("clip.webm", dir.path.string());
    EXPECT_EQ(v.code, 1) << v.err;
    // Placed by likeness, the start may be a frame early where the show
    // holds its picture; the PSNR is VP9's at its default quality, well above 30 dB.
    const std::string said = v.out_text;
    EXPECT_TRUE(said.rfind("clip.webm: not exact (lossy): show from 0:10.000, ", 0) == 0 ||
                said.rfind("clip.webm: not exact (lossy): show from 0:09.986, ", 0) == 0)
        << said;
    const std::size_t at = said.find(", 70 fps, 640x400; PSNR ");
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_GT(std::stod(said.substr(at + 24)), 30.0) << said;
    EXPECT_NE(said.find(" dB over 35 frames, lowest "), std::string::npos) << said;
    // Made at the defaults, it is what they give.
    EXPECT_NE(said.find("; what this tool's default VP9 gives ("), std::string::npos) << said;
}

TEST(CaptureVerify, ALossyFileOfOtherSettingsIsToldWhatTheDefaultsGive) {
    TempDir dir;
    ASSERT_EQ(capture({"-q", "-ss", "10", "-t", "0.5", "-s", "640x400", "--crf", "45", "low.mp4"}, dir.path.string()).code,
              0);
    const Outcome v = verify("low.mp4", dir.path.string());
    EXPECT_EQ(v.code, 1) << v.err;
    const std::string said = v.out_text;
    const std::size_t psnr_at = said.find("; PSNR "), defaults_at = said.find("; this tool's default H.264 gives ");
    ASSERT_NE(psnr_at, std::string::npos) << said;
    ASSERT_NE(defaults_at, std::string::npos) << said;
    // CRF 45 against the default 18: far below what the defaults give.
    const double file = std::stod(said.substr(psnr_at + 7)), defaults = std::stod(said.substr(defaults_at + 34));
    EXPECT_GT(defaults, file + 3) << said;
    EXPECT_EQ(said.substr(said.size() - 4), " dB\n");
}

TEST(CaptureVerify, DamagedAndHostileFilesGiveOneLineAndStatusTwo) {
    TempDir dir;
    const std::string d = dir.path.string();
    ASSERT_EQ(capture({"-q", "-ss", "10", "-t", "1", "-s", "640x400", "a.mkv"}, d).code, 0);
    ASSERT_EQ(capture({"-q", "-ss", "10", "-t", "1", "a.gif"}, d).code, 0);
    ASSERT_EQ(capture({"-q", "-ss", "10", "-t", "1", "--lossless", "-s", "640x400", "a.mp4"}, d).code, 0);
    const std::string mkv = read_all(dir.path / "a.mkv"), gif = read_all(dir.path / "a.gif"),
                      mp4 = read_all(dir.path / "a.mp4");
    write_all(dir.path / "half.mkv", mkv.substr(0, mkv.size() / 2));
    write_all(dir.path / "head.mkv", mkv.substr(0, 1000));
    write_all(dir.path / "ten.gif", gif.substr(0, 10));
    write_all(dir.path / "half.mp4", mp4.substr(0, mp4.size() / 2));
    // GIF has no checksums: bytes of LZW codes overwritten may still decode
    // (to other pixels). 600 zero bytes in an image's data hold at least two
    // of its sub-blocks' lengths, so the data ends early and the next block
    // is no block at all.
    std::string damaged = gif;
    for (std::size_t i = gif.size() / 3; i < gif.size() / 3 + 600; ++i) damaged[i] = 0;
    write_all(dir.path / "damaged.gif", damaged);
    // FFV1's slices carry CRCs: bytes overwritten in the middle are found.
    std::string overwritten = mkv;
    for (std::size_t i = mkv.size() / 2; i < mkv.size() / 2 + 200; ++i) overwritten[i] = 0x55;
    write_all(dir.path / "overwritten.mkv", overwritten);
    ASSERT_EQ(capture({"-q", "-ss", "10", "still.png"}, d).code, 0);
    const std::string png = read_all(dir.path / "still.png");
    write_all(dir.path / "cut.png", png.substr(0, png.size() * 2 / 3));
    std::string flipped = png;
    for (std::size_t i = png.size() / 2; i < png.size() / 2 + 40; ++i) flipped[i] = static_cast<char>(~flipped[i]);
    write_all(dir.path / "flipped.png", flipped);
    std::string noise(100000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_all(dir.path / "noise.mp4", noise);
    write_all(dir.path / "empty.mkv", "");
    ASSERT_EQ(mkfifo((dir.path / "fifo.mkv").c_str(), 0600), 0);
    fs::create_directory(dir.path / "folder.mkv");
    // Frames larger than any the tool writes are refused before memory is taken.
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "color=s=9000x16:d=0.1", "-c:v", "ffv1", "wide.mkv"}, d).code, 0);
    // WebP, read by libwebp in the tool's own process, and APNG.
    ASSERT_EQ(capture({"-q", "-ss", "30", "-t", "0.4", "a.webp"}, d).code, 0);
    ASSERT_EQ(capture({"-q", "-ss", "30", "-t", "0.4", "a.apng"}, d).code, 0);
    const std::string webp = read_all(dir.path / "a.webp"), apng = read_all(dir.path / "a.apng");
    write_all(dir.path / "half.webp", webp.substr(0, webp.size() / 2));
    write_all(dir.path / "head.webp", webp.substr(0, 12));
    std::string riff = webp;  // the RIFF size says more than there is
    riff[6] = static_cast<char>(0x7f);
    write_all(dir.path / "riff.webp", riff);
    std::string frame = webp;  // the second frame's chunk size past the end
    const std::size_t anmf = webp.find("ANMF", webp.find("ANMF") + 4);
    ASSERT_NE(anmf, std::string::npos);
    frame[anmf + 7] = static_cast<char>(0x7f);
    write_all(dir.path / "frame.webp", frame);
    write_all(dir.path / "half.apng", apng.substr(0, apng.size() / 2));
    std::string crc = apng;  // a chunk's bytes no longer its CRC's
    for (std::size_t i = apng.size() / 3; i < apng.size() / 3 + 64; ++i) crc[i] = static_cast<char>(0xff);
    write_all(dir.path / "damaged.apng", crc);
    ASSERT_EQ(mkfifo((dir.path / "fifo.webp").c_str(), 0600), 0);
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "color=s=9000x16:d=0.2", "-c:v", "libwebp_anim", "-lossless", "1", "wide.webp"}, d).code, 0);

    const char* files[] = {"half.mkv",  "head.mkv",  "ten.gif",    "half.mp4",  "damaged.gif", "overwritten.mkv",
                           "cut.png",   "flipped.png", "noise.mp4", "empty.mkv", "fifo.mkv",   "folder.mkv",
                           "wide.mkv",  "missing.mkv", "half.webp", "head.webp", "riff.webp",  "frame.webp",
                           "half.apng", "damaged.apng", "fifo.webp", "wide.webp"};
    for (const char* file : files) {
        const Outcome v = verify(file, d);
        EXPECT_FALSE(v.killed) << file;
        EXPECT_EQ(v.code, 2) << file << ": " << v.out_text << v.err;
        EXPECT_EQ(v.out_text, "") << file;
        EXPECT_EQ(line_count(v.err), 1u) << file << ": " << v.err;
        EXPECT_EQ(v.err.rfind(std::string("papermoons-capture: '") + file + "' cannot be verified: ", 0), 0u) << v.err;
    }
    EXPECT_NE(verify("wide.mkv", d).err.find("9000x16, beyond 8192x8192"), std::string::npos);
    EXPECT_NE(verify("wide.webp", d).err.find("9000x16, beyond 8192x8192"), std::string::npos);
}

TEST(CaptureVerify, TakesOneFileAndNoOtherOption) {
    TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--verify"}, {"--verify", "a.mkv", "b.mkv"}, {"-q", "--verify", "a.mkv"},
          {"--verify=a.mkv", "-q"}}) {
        Launch l;
        l.args = args;
        l.dir = dir.path.string();
        const Outcome o = run(l);
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.err, "papermoons-capture: --verify takes one FILE and no other option\n");
    }
}
