// Running papermoons-capture as a child process in tests: its standard
// streams as pipes, terminals or /dev/full, and what it leaves behind.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

constexpr std::size_t FRAME_BYTES = 320 * 200 * 3;

std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n);

// The first `limit` frames of the show's timeline, one hash per frame, made
// here from the frame sink: each 6-bit component c becomes (c << 2) | (c >> 4).
std::vector<std::uint64_t> timeline_hashes(std::size_t limit);

// A fresh directory, removed with everything in it.
struct TempDir {
    fs::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Every file and directory below, relative and sorted, hidden ones included.
    std::vector<std::string> entries() const;
};

enum class Stream { pipe, terminal, dev_full, closed_pipe };

struct Launch {
    std::string program = PM_CAPTURE_BINARY;
    std::vector<std::string> args;
    std::string dir = ".";
    Stream out = Stream::pipe;
    Stream err = Stream::pipe;
    std::optional<std::string> path_variable;
    rlim_t file_limit = RLIM_INFINITY;
    rlim_t memory_limit = RLIM_INFINITY;  // address space
    unsigned short columns = 0;  // the width of a terminal on stderr; 0: the system's default
    std::size_t keep_frames = 0;
    // Called about every 10 ms while the child runs, until it returns true.
    // out_read is the parent's end of the child's standard output (or -1).
    std::function<bool(pid_t pid, int out_read)> while_running;
    // Closes our end of standard output, or of standard error (a terminal
    // hangs up), as soon as while_running returns true.
    bool close_output_then = false;
    bool close_error_then = false;
    // While false, standard output is not read: the child's writes stall
    // once the pipe is full. Asked about every 10 ms.
    std::function<bool()> read_output;
    // A child still running after this many seconds is killed (0: never) and
    // the outcome says so.
    int kill_after = 0;
};

struct Outcome {
    int code = -1;  // exit status, or 128 + signal
    bool signaled = false;
    bool killed = false;  // still running after kill_after seconds
    std::string err;
    std::string out_text;  // the first megabyte of standard output
    std::size_t out_bytes = 0;
    std::vector<std::uint64_t> frames;             // hash of each 320x200 RGB24 frame on standard output
    std::vector<std::vector<std::uint8_t>> kept;  // the first keep_frames frames whole
};

Outcome run(const Launch& launch);
Outcome capture(const std::vector<std::string>& args, const std::string& dir = ".", std::size_t keep_frames = 0);

std::size_t line_count(const std::string& text);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    int colour_type = -1;       // as in the file's header
    int bit_depth = 0;
    int palette_entries = -1;   // -1: no PLTE chunk
};

std::optional<Image> read_png(const fs::path& file);

// ffprobe's view of the first video stream: codec_name, width, height, pix_fmt,
// chroma_location, nb_read_frames.
std::map<std::string, std::string> probe(const fs::path& file);
