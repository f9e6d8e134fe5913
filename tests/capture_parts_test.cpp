// FFV1 encoded in parts side by side and joined: the same packets, keyframes
// and timestamps as one encoder's, and every frame the show's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "capture/encoding.h"
#include "capture/packets.h"
#include "tests/capture_support.h"

namespace {

// Each packet of the first video stream as "pts,flags", one a line.
std::vector<std::string> packets(const fs::path& file) {
    Launch l;
    l.program = "ffprobe";
    l.args = {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts,flags", "-of", "csv=p=0",
              file.string()};
    const Outcome o = run(l);
    EXPECT_EQ(o.code, 0) << o.err;
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < o.out_text.size();) {
        const std::size_t end = o.out_text.find('\n', from);
        lines.push_back(o.out_text.substr(from, end - from));
        from = end == std::string::npos ? o.out_text.size() : end + 1;
    }
    return lines;
}

// The checksum of each packet's bytes, as ffmpeg copies them.
std::string packet_sums(const fs::path& file) {
    Launch l;
    l.program = "ffmpeg";
    l.args = {"-v", "error", "-i", file.string(), "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"};
    const Outcome o = run(l);
    EXPECT_EQ(o.code, 0) << o.err;
    // The header names the input; the lines after it are the packets.
    return o.out_text.substr(o.out_text.find("\n0,"));
}

TEST(CaptureFfv1Parts, OneEncodersPacketsAndTimestampsAndTheShowsFrames) {
    // 1 s of the fire from 30 s: output frame j is timeline frame 2101 + j.
    const std::vector<std::uint64_t> timeline = timeline_hashes(2170);
    struct Case {
        std::string output;
        std::vector<std::string> args;
        int frames;
        int keyframe_every;
        // The timestamp of packet j, in the container's time base.
        std::int64_t (*pts)(std::int64_t j);
        bool whole;  // a whole multiple of 320x200: decoded, every pixel checked
    } cases[] = {
        // Milliseconds: 1000 / 70 each, rounded to the nearest.
        {"clip.mkv", {"--no-aspect", "--scale", "2", "-t", "1"}, 70, 14, [](std::int64_t j) { return (2000 * j + 70) / 140; },
         true},
        // Frames: 1/70 s each.
        {"clip.avi", {"--no-aspect", "--scale", "2", "-t", "1"}, 70, 14, [](std::int64_t j) { return j; }, true},
        // 29.97 frames a second in milliseconds, 1001 / 30 each; not a whole
        // multiple, so the tool sends the frames at their own size.
        {"clip.mkv", {"-r", "29.97", "-s", "480x300", "-t", "3"}, 90, 30,
         [](std::int64_t j) { return (2 * 1001 * j + 30) / 60; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " " + c.args[1]);
        TempDir parts, one;
        for (const auto& [dir, encoders] : {std::pair<const TempDir&, const char*>{parts, "3"}, {one, "1"}}) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-q", "--encoders", encoders, "-ss", "30", c.output});
            const Outcome o = capture(args, dir.path.string());
            ASSERT_EQ(o.code, 0) << o.err;
            // Nothing else is left beside the output: no part, no folder.
            EXPECT_EQ(dir.entries(), std::vector<std::string>{c.output});
        }
        const fs::path joined = parts.path / c.output;

        const std::vector<std::string> got = packets(joined);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(c.frames));
        for (std::size_t j = 0; j < got.size(); ++j) {
            const bool key = j % static_cast<std::size_t>(c.keyframe_every) == 0;
            EXPECT_EQ(got[j], std::to_string(c.pts(static_cast<std::int64_t>(j))) + (key ? ",K_" : ",__"))
                << "packet " << j;
        }
        EXPECT_EQ(packet_sums(joined), packet_sums(one.path / c.output));

        if (!c.whole) continue;
        // Each 2x2 block is one pixel of the show's frame.
        Launch decode;
        decode.program = "ffmpeg";
        decode.args = {"-v", "error", "-i", joined.string(), "-vf", "scale=320:200:flags=neighbor",
                       "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
        const Outcome d = run(decode);
        ASSERT_EQ(d.code, 0) << d.err;
        ASSERT_EQ(d.frames.size(), static_cast<std::size_t>(c.frames));
        for (std::size_t j = 0; j < d.frames.size(); ++j) EXPECT_EQ(d.frames[j], timeline[2100 + j]) << "frame " << j;
    }
}

TEST(CaptureFfv1Parts, AByteChangedInTheJoinedVideoIsFoundByItsSlicesChecksums) {
    // The container carries no checksums of its own: the frames' slices do.
    TempDir dir;
    const Outcome o = capture({"-q", "--encoders", "2", "--no-aspect", "--scale", "1", "-ss", "30", "-t", "1", "out.mkv"},
                              dir.path.string());
    ASSERT_EQ(o.code, 0) << o.err;
    const fs::path file = dir.path / "out.mkv";
    auto decode = [&] {
        Launch l;
        l.program = "ffmpeg";
        l.args = {"-v", "error", "-i", file.string(), "-f", "null", "-"};
        return run(l);
    };
    const Outcome intact = decode();
    ASSERT_EQ(intact.code, 0) << intact.err;
    EXPECT_EQ(intact.err, "");
    // The middle of the file is inside some frame's packet.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(0, std::ios::end);
    const std::streamoff middle = f.tellg() / 2;
    char byte = 0;
    f.seekg(middle);
    f.get(byte);
    f.seekp(middle);
    f.put(static_cast<char>(byte ^ 0x10));
    f.close();
    EXPECT_NE(decode().err.find("slice CRC mismatch"), std::string::npos);
}

TEST(CaptureFfv1Parts, PartLengthsAreWholeKeyframeIntervalsOfWholeMilliseconds) {
    struct Case {
        Rate rate;
        std::int64_t frames;  // 0: no parts at this rate
        const char* seconds;  // how long such a part lasts
    } cases[] = {
        {{70, 1}, 14, "0.200"},        // a keyframe every 14 frames
        {{30000, 1001}, 30, "1.001"},
        {{60, 1}, 12, "0.200"},
        {{25, 2}, 12, "0.960"},
        {{1000, 1}, 204, "0.204"},     // 17 intervals of 12 frames: at least a fifth of a second
        {{29971, 1000}, 0, nullptr},   // no whole millisecond below 29971 frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate.num) + "/" + std::to_string(c.rate.den));
        EXPECT_EQ(ffv1_part_frames(c.rate), c.frames);
        if (c.seconds != nullptr) {
            EXPECT_EQ(part_duration(c.rate, c.frames), c.seconds);
        }
    }
}

// The packets a file holds, written to dir as name.
std::int64_t packets_of(const TempDir& dir, const std::string& bytes, const std::string& muxer) {
    const fs::path file = dir.path / "file";
    std::ofstream(file, std::ios::binary) << bytes;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const std::int64_t n = count_video_packets(fd, muxer);
    close(fd);
    return n;
}

TEST(CapturePackets, WholePacketsOfMatroskaAndAviWhereverTheFileBreaksOff) {
    TempDir dir;
    using namespace std::string_literals;
    // Matroska: the EBML header; a segment of unknown size (as a muxer that
    // never wrote its trailer leaves it); a cluster of known size with a
    // timecode, two simple blocks and a block group; a cluster of unknown
    // size with two simple blocks, ended by the cues.
    const std::string mkv = "\x1A\x45\xDF\xA3\x80"s                    // EBML header, empty
                            "\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s  // segment, size unknown
                            "\x1F\x43\xB6\x75\x93"s                    // cluster of 19 bytes:
                            "\xE7\x81\x00"s                            //   timecode
                            "\xA3\x83\x81\x00\x00"s                    //   simple block
                            "\xA3\x84\x81\x00\x01\x00"s                //   simple block
                            "\xA0\x83\xA1\x81\x00"s                    //   block group
                            "\x1F\x43\xB6\x75\xFF"s                    // cluster, size unknown:
                            "\xA3\x83\x81\x00\x02"s                    //   simple block
                            "\xA3\x86\x81\x00\x03\x00\x00\x00"s        //   simple block
                            "\x1C\x53\xBB\x6B\x82\x00\x00"s;           // cues
    EXPECT_EQ(packets_of(dir, mkv, "matroska"), 5);
    // Cut inside the last block, then inside the first cluster's last.
    EXPECT_EQ(packets_of(dir, mkv.substr(0, mkv.size() - 9), "matroska"), 4);
    EXPECT_EQ(packets_of(dir, mkv.substr(0, 5 + 12 + 5 + 3 + 5 + 6 + 3), "matroska"), 2);
    EXPECT_EQ(packets_of(dir, "RIFF"s, "matroska"), -1);

    // AVI: a header list whose padding holds "00dc", a movi list with two
    // video chunks (one of odd length, padded), a sound chunk and an index
    // chunk, the old index; then an extension list whose sizes were never
    // written, with two video chunks, the second cut short.
    auto le = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    const std::string hdrl = "LIST"s + le(16) + "hdrl" + "JUNK" + le(4) + "00dc";
    const std::string movi = "LIST"s + le(4 + 12 + 8 + 12 + 12) + "movi" + "00dc" + le(3) + "abc\0"s +
                             "01wb" + le(0) + "ix00" + le(4) + "0000" + "00db" + le(4) + "abcd";
    const std::string idx1 = "idx1"s + le(4) + "0000";
    const std::string avi = "RIFF"s + le(4 + static_cast<std::uint32_t>(hdrl.size() + movi.size() + idx1.size())) +
                            "AVI " + hdrl + movi + idx1;
    const std::string avix = "RIFF"s + le(0xFFFFFFFF) + "AVIX" + "LIST" + le(0xFFFFFFFF) + "movi" + "00dc" + le(2) +
                             "ab" + "00dc" + le(8) + "abcd";
    EXPECT_EQ(packets_of(dir, avi, "avi"), 2);
    EXPECT_EQ(packets_of(dir, avi + avix, "avi"), 3);
    EXPECT_EQ(packets_of(dir, avi.substr(0, avi.size() - idx1.size() - 2), "avi"), 1);
    EXPECT_EQ(packets_of(dir, mkv, "avi"), -1);
}

// A small file system of its own, mounted on a fresh folder while it lives.
struct SmallDisk {
    TempDir dir;
    bool mounted = false;
    explicit SmallDisk(const std::string& size) {
        mounted = mount("tmpfs", dir.path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) umount2(dir.path.c_str(), MNT_DETACH);
    }
};

TEST(CaptureFfv1Parts, AFullDiskWhilePartsAreWrittenIsSaidAndNeverEndsAsDone) {
    // The parts of 2 s from 20 s at 1600x1200 take about 6.6 MB. With less
    // room some part meets the full disk as ffmpeg writes its last bytes,
    // which it reports and then ends with status 0. Whether the room comes
    // back before the join (the filler goes when the joining ffmpeg starts)
    // or not, the run must fail and say why.
    struct Case {
        int room_kib;
        bool room_comes_back;
    } cases[] = {{1024, true}, {3072, true}, {6144, true}, {3072, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.room_kib) + " KiB of room" + (c.room_comes_back ? ", back for the join" : ""));
        SmallDisk disk("24m");
        if (!disk.mounted) GTEST_SKIP() << "cannot mount a small file system: " << std::strerror(errno);
        const fs::path filler = disk.dir.path / "filler";
        {
            std::ofstream out(filler, std::ios::binary);
            const std::string mib(1 << 20, 'x');
            for (int kib = 24 * 1024 - c.room_kib; kib > 0; kib -= 1024) out.write(mib.data(), std::min(kib, 1024) << 10);
        }
        TempDir bin;
        std::ofstream(bin.path / "ffmpeg") << "#!/bin/sh\n"
                                           << (c.room_comes_back ? "case \"$*\" in *concat*) rm -f '" + filler.string() +
                                                                       "';; esac\n"
                                                                 : "")
                                           << "exec /usr/bin/ffmpeg \"$@\"\n";
        fs::permissions(bin.path / "ffmpeg", fs::perms::owner_all);
        Launch l;
        l.args = {"-q", "--encoders", "4", "-ss", "20", "-t", "2", "out.mkv"};
        l.dir = disk.dir.path.string();
        l.path_variable = bin.path.string() + ":/usr/bin:/bin";
        l.kill_after = 120;
        const Outcome o = run(l);
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(line_count(o.err), 1u) << o.err;
        EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
        // No output and nothing hidden is left; the filler, if it is still there.
        std::vector<std::string> left = disk.dir.entries();
        std::erase(left, "filler");
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

TEST(CaptureFfv1Parts, EncodersAreBoundByMemoryWhateverIsAsked) {
    // The capture sees a /proc/meminfo of ours, bound over the real one in
    // a mount namespace of its own. At 320x200 an encoder is reckoned at
    // 64 MiB + 170 bytes a pixel, and the encoders may take half of what is
    // available: 7 encoders' worth holds 3. By default there is an encoder
    // for each 480,000 pixels, or for each six parts where that is more, at
    // least two and at most one a core: two at 320x200 for 2 s (10 parts of
    // 14 frames), four at 1600x1000; for 10 s, 25 parts of 28 frames, four
    // at 320x200 too.
    const std::uint64_t each = (64u << 20) + 170u * 320 * 200;
    const std::uint64_t each_large = (64u << 20) + 170u * 1600 * 1000;
    cpu_set_t set;
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    auto by_default = [&](int wanted) { return cores < 2 ? 0 : std::min(wanted, cores); };
    struct Case {
        std::string asked;  // "": the default
        std::uint64_t available;
        int started;  // ffmpeg processes that encode parts; 0: one ffmpeg for the whole
        std::string err;
        std::string scale = "1";
        int seconds = 2;
    } cases[] = {
        {"8", 7 * each, 3,
         "papermoons-capture: using 3 FFV1 encoders, not the 8 asked for: half the available memory holds no more "
         "(about 75 MiB each)\n"},
        {"256", 7 * each, 3,
         "papermoons-capture: using 3 FFV1 encoders, not the 256 asked for: half the available memory holds no more "
         "(about 75 MiB each)\n"},
        {"2", 7 * each, 2, ""},
        {"", 7 * each, by_default(2), ""},
        {"", 20 * each_large, by_default(4), "", "5"},
        {"", 20 * each, by_default(4), "", "1", 10},
        {"", 20 * each, by_default(8), "", "1", 20},  // 50 parts of 28 frames
        {"8", 3 * each, 0,
         "papermoons-capture: using 1 FFV1 encoder, not the 8 asked for: half the available memory holds no more "
         "(about 75 MiB each)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("--encoders " + (c.asked.empty() ? "(default)" : c.asked) + " in " +
                     std::to_string(c.available >> 20) + " MiB at scale " + c.scale + " for " +
                     std::to_string(c.seconds) + " s");
        TempDir dir, bin;
        const fs::path meminfo = bin.path / "meminfo", log = bin.path / "started";
        std::ofstream(meminfo) << "MemTotal:       " << 2 * c.available / 1024 << " kB\n"
                               << "MemFree:        " << c.available / 1024 << " kB\n"
                               << "MemAvailable:   " << c.available / 1024 << " kB\n";
        std::ofstream(bin.path / "ffmpeg") << "#!/bin/sh\necho \"$*\" >>'" << log.string()
                                           << "'\nexec /usr/bin/ffmpeg \"$@\"\n";
        fs::permissions(bin.path / "ffmpeg", fs::perms::owner_all);
        Launch l;
        l.program = "unshare";
        l.args = {"--mount", "--propagation", "private", "sh", "-c",
                  "mount --bind \"$1\" /proc/meminfo && shift && exec \"$@\"", "sh", meminfo.string(), PM_CAPTURE_BINARY,
                  "--no-aspect", "--scale", c.scale, "-t", std::to_string(c.seconds), "out.mkv"};
        if (!c.asked.empty()) l.args.insert(l.args.end() - 1, {"--encoders", c.asked});
        l.dir = dir.path.string();
        l.path_variable = bin.path.string() + ":/usr/bin:/bin";
        l.kill_after = 120;
        const Outcome o = run(l);
        if (geteuid() != 0 || o.err.find("unshare: ") == 0 || o.err.find("mount: ") == 0)
            GTEST_SKIP() << "cannot give the capture a memory count of its own: " << o.err;
        ASSERT_EQ(o.code, 0) << o.err;
        // Only the summary follows what is said first.
        const int frames = 70 * c.seconds;
        EXPECT_EQ(o.err.substr(0, o.err.find("papermoons-capture: " + std::to_string(frames) + " frames")), c.err);
        std::ifstream in(log);
        int encoders = 0, others = 0;
        for (std::string line; std::getline(in, line);) (line.find(" -f segment ") != std::string::npos ? encoders : others)++;
        EXPECT_EQ(encoders, c.started);
        EXPECT_EQ(others, 1);  // the join, or the one ffmpeg
        EXPECT_EQ(packets(dir.path / "out.mkv").size(), static_cast<std::size_t>(frames));
    }
}

TEST(CaptureFfv1Parts, TheProgressLineSaysThePartsAreJoinedAndKeepsMoving) {
    // The joining ffmpeg takes a second before it starts: the line goes on
    // being drawn meanwhile, saying so.
    TempDir dir, bin;
    std::ofstream(bin.path / "ffmpeg") << "#!/bin/sh\ncase \"$*\" in *concat*) sleep 1;; esac\n"
                                       << "exec /usr/bin/ffmpeg \"$@\"\n";
    fs::permissions(bin.path / "ffmpeg", fs::perms::owner_all);
    Launch l;
    l.args = {"--encoders", "2", "--no-aspect", "--scale", "1", "-t", "2", "out.mkv"};
    l.dir = dir.path.string();
    l.path_variable = bin.path.string() + ":/usr/bin:/bin";
    l.err = Stream::terminal;
    l.columns = 120;
    l.kill_after = 120;
    const Outcome o = run(l);
    ASSERT_EQ(o.code, 0) << o.err;
    std::vector<std::string> joining;
    for (std::size_t at = o.err.find('\r'); at != std::string::npos;) {
        const std::size_t next = o.err.find_first_of("\r\n", at + 1);
        const std::string line = o.err.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (line.find("joining parts") != std::string::npos) joining.push_back(line);
        at = o.err.find('\r', at + 1);
    }
    ASSERT_GE(joining.size(), 3u) << o.err;
    EXPECT_EQ(joining.front().rfind("100% [########################] 140/140 frames", 0), 0u) << joining.front();
    EXPECT_NE(joining.front(), joining.back()) << "the line stood still";
}

}  // namespace
