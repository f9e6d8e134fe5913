// The progress line a capture draws on a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/messages.h"

// The progress line: share of the range, bar, frames, speed, time left
// (seconds, negative while unknown), or instead of the time left what the
// capture is doing once every frame is written (stage, if not empty). The
// first form that fits in columns - 1 (the last column stays free, so the
// terminal never wraps): parts go as the terminal narrows, the bar first.
std::string progress_line(double share, std::int64_t frames, std::int64_t total, double speed, double left,
                          int columns, const std::string& stage = "");

// The width in columns of the terminal standard error shows on; 80 if it
// does not say. Each platform's tool brings its own.
int error_terminal_columns();

// The progress line on standard error when it is a terminal, redrawn in
// place at most ten times a second.
class Progress {
public:
    using Clock = std::chrono::steady_clock;

    // shown: whether to draw at all; total: output frames in the capture.
    void start(bool shown, std::int64_t total);
    // frames written so far, show_seconds their length; the final one ends
    // the line. stage: what follows the frames, in place of the time left.
    void draw(std::int64_t frames, double show_seconds, bool final, const std::string& stage = "");
    // Ends a line on screen, so that a message after it starts on a line of its own.
    void end_line();

private:
    bool shown_ = false;
    bool pending_line_ = false;  // a line is on screen without its newline
    std::size_t drawn_ = 0;      // its length, for blanking what a shorter one leaves
    std::int64_t total_ = 0;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_drawn_{};
    TimeLeft time_left_;
};
