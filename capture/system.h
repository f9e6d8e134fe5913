// What the capture tool needs of the operating system. Everything else in
// capture/ is the same on every system; each system brings these with one
// file: capture/posix/system.cpp (Linux) and capture/win32/system.cpp
// (Windows). Failures are thrown as in capture/errors.h, with the system's
// own words for the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Before anything else: the standard streams and the stop handling (see
// stop_signal in capture/errors.h). Ctrl+C and the system's other ways of
// ending a program stop the run with 128 + stop as its exit status.
void start_system();
// The run has ended and said so: nothing of it is left for the stop handling.
void system_finished();
// The command line as UTF-8, the program's name first.
std::vector<std::string> program_arguments(int argc, char** argv);
// What --version says after the version ("" or " (Windows x64)"), and the
// lines --help adds about this system ("" or lines ending in a newline).
std::string system_version_note();
std::string system_help_note();

// "SIGINT", "Ctrl+C", ... for a stop.
std::string stop_name(int stop);
// A stop is being reported: blocked calls are no longer interrupted.
void quiet_stops();
// The frames go to standard output, where a stop cannot take them back.
void note_frames_to_stdout();
// Calls start, which starts threads; they never take a stop, so that a stop
// always reaches the calling thread, the one that writes and waits.
void start_threads_without_stops(const std::function<void()>& start);
// Processors this process may run on.
int available_cores();

bool stdout_is_terminal();
bool stderr_is_terminal();
// The width in columns of the terminal standard error shows on; 80 if it
// does not say.
int error_terminal_columns();
// Text on standard error, whatever it is (terminal, file, pipe).
void print_error(const std::string& text);
// The help or version text on standard output; returns the exit status. A
// reader that has gone (--help | head) ends it quietly; any other failure
// is said, naming what.
int print_text(const std::string& text, const char* what);

// Refuses, before anything is written, an output that must not be: a name
// too long, a folder, an existing file without force (UsageError, CaptureError).
void check_new_output(const std::string& target, bool force);

// A new file beside target under a hidden name, removed when destroyed
// unless it was committed.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    const std::string& target() const { return target_; }
    // Writes all bytes, or throws "cannot write 'TARGET': why".
    virtual void write(const void* data, std::size_t size) = 0;
    // Ends writing, a late write error thrown as above.
    virtual void close() = 0;
    // Puts the file under its target's name: without force never over a
    // file there (UsageError "already exists").
    virtual void commit(bool force) = 0;
    // Once closed: the video packets the file holds (capture/packets.h), or
    // nothing where this system cannot read them back.
    virtual std::optional<std::int64_t> video_packets(const std::string& muxer) const = 0;
    // Once its writer is done with it, before close: up to size bytes from
    // offset (fewer at the end), and bytes written over its own at offset;
    // a failure throws "cannot read (write) 'TARGET': why".
    virtual std::size_t read_at(std::uint64_t offset, void* data, std::size_t size) = 0;
    virtual void write_at(std::uint64_t offset, const void* data, std::size_t size) = 0;

protected:
    explicit OutputFile(std::string target) : target_(std::move(target)) {}

private:
    std::string target_;
};
std::unique_ptr<OutputFile> create_output_file(const std::string& target);

struct FramePattern;
// A numbered series of files (frames/%05d.png), written into a hidden
// folder beside them and moved into place only once the whole series is
// written; removed, with a folder made for it, when destroyed uncommitted.
// Without force any file the pattern could name is refused before the first
// one is written; with force the old series is replaced as a whole.
class OutputSeries {
public:
    virtual ~OutputSeries() = default;
    // Writes the next file, numbered from 1.
    virtual void add(const void* data, std::size_t size) = 0;
    // Puts the files in place.
    virtual void commit() = 0;
};
// Checks the names up to file `last` and the files already there (UsageError,
// CaptureError).
std::unique_ptr<OutputSeries> create_output_series(const FramePattern& pattern, std::int64_t last, bool force);

// Writes all bytes onto standard output. A reader that has gone throws
// OutputClosed (or Interrupted, when a stop ended it); any other failure
// "cannot write to standard output: why".
void write_standard_output(const void* data, std::size_t size);

// Zeroed memory for frames that an encoder borrows (VideoEncoder::borrows).
// On Linux it is mapped in 2 MiB pages where the kernel has them, each one
// page-table entry instead of 512 when the pipe lends the frame and ffmpeg
// copies it out. Throws std::bad_alloc when there is no memory.
class FrameMemory {
public:
    explicit FrameMemory(std::size_t size);
    ~FrameMemory();
    FrameMemory(const FrameMemory&) = delete;
    FrameMemory& operator=(const FrameMemory&) = delete;
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;  // what to give back, and how much
    std::size_t mapped_ = 0;
};

// The encoder (ffmpeg), fed frames on its standard input, writing output.
// It dies with this process and is killed when destroyed unfinished.
class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    // Writes all bytes; an encoder that has gone throws how it failed.
    virtual void write(const void* data, std::size_t size) = 0;
    // True when write() may hand over the bytes themselves rather than a
    // copy: they must then stay unchanged until the next write() or
    // finish() has returned.
    virtual bool borrows() const { return false; }
    // Ends its input and waits for it: CaptureError unless it took every
    // frame and succeeded.
    virtual void finish() = 0;
    // Once it has ended: the last line it wrote on stderr, with the output
    // under its target's name; "" if it wrote none.
    virtual std::string last_line() = 0;
};
// arguments[0] is the program, found in the folders of PATH named from the
// root; the last argument, the output, is replaced by what the encoder
// knows output by.
std::unique_ptr<VideoEncoder> start_encoder(std::vector<std::string> arguments, OutputFile& output);

// A decoder (ffmpeg or ffprobe) that reads a file and writes what it makes
// of it on its standard output, which is read here; the tail of its stderr
// is kept. It dies with this process and is killed when destroyed.
class Decoder {
public:
    virtual ~Decoder() = default;
    // Up to size bytes of its output, waiting at most quiet_ms for them: the
    // number read, 0 at the end of its output. One silent for longer is
    // killed (CaptureError "PROGRAM sent nothing for N s").
    virtual std::size_t read(void* to, std::size_t size, int quiet_ms) = 0;
    // Ends it, killed when kill (its reader has what it wants) or else
    // waited for: "" if it ended with status 0 and said nothing on stderr,
    // otherwise its last line there, the input under the name given, or how
    // it ended.
    virtual std::string finish(bool kill) = 0;
};
// arguments[0] is the program, found in the folders of PATH as the encoder
// is; arguments[input_at] names its input, which is opened here and refused
// (CaptureError, why) unless it is a regular file with something in it, or,
// with series, a numbered series' pattern, which the decoder opens itself.
// That argument is replaced by what the decoder knows the input by.
std::unique_ptr<Decoder> start_decoder(std::vector<std::string> arguments, std::size_t input_at, bool series);

// A new folder of this user's alone, for files the tool makes for itself,
// removed with everything in it when destroyed.
class PrivateFolder {
public:
    virtual ~PrivateFolder() = default;
    const std::string& path() const { return path_; }

protected:
    explicit PrivateFolder(std::string path) : path_(std::move(path)) {}

private:
    std::string path_;
};
// Made among the system's temporary files; CaptureError if it cannot be.
std::unique_ptr<PrivateFolder> make_private_folder();
