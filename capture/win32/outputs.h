// What papermoons-capture.exe needs of Windows: its console's stop events,
// files that appear under their names only once complete, standard output
// and the ffmpeg program. The options, the schedule and the frames are the
// portable ones of capture/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/options.h"
#include "platform/win32/utf8.h"

// Ctrl+C and Ctrl+Break (stop_signal 2, as SIGINT), the console window
// closed (1, as SIGHUP) and logoff or shutdown (15, as SIGTERM) end the run
// through Interrupted; a write blocked meanwhile is cancelled, again every
// 20 ms, until the run has ended and called stop_finished(). A run still
// held a second later is ended by the console thread itself, with the
// same line and status and nothing left behind.
void install_console_stops();
void stop_finished();
// The frames go to standard output: a stop cannot take them back.
void note_frames_to_stdout();

// "Ctrl+C", "closing the console", ... for a stop_signal value.
std::string stop_name(int signal);

// Text on standard error, whatever it is (console, file, pipe).
void print_error(const std::string& line);

// Standard output is a console, where binary frames do not belong.
bool stdout_is_console();
bool stderr_is_console();

// Refuses an output that must not be written: a folder, a name too long,
// an existing file without force (UsageError / CaptureError, as on Linux).
void check_new_output(const std::string& target, bool force);

class FrameOutput {
public:
    virtual ~FrameOutput() = default;
    virtual void write(const std::uint8_t* frame, std::size_t bytes, std::int64_t count) = 0;
    // Completes the output and puts it under its name; destroyed without
    // finish, it leaves nothing behind.
    virtual void finish() = 0;
};

// Raw frames into a temporary file beside target, renamed at finish.
std::unique_ptr<FrameOutput> open_raw_file(const std::string& target, bool force);
// Raw frames onto standard output.
std::unique_ptr<FrameOutput> open_raw_stdout();
// ffmpeg.exe, found on PATH, given arguments (arguments[0] is "ffmpeg") with
// the output path last, which is replaced by a temporary file beside target.
std::unique_ptr<FrameOutput> open_ffmpeg(std::vector<std::string> arguments, const std::string& target, bool force);

// UTF-8 and the UTF-16 of the Windows API.
