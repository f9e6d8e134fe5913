// What the capture tool says on stderr: messages made safe for a terminal,
// and the progress line's time left.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "capture/formats.h"

// One line on stderr, named, with anything a terminal would act on written out.
void say(const std::string& message);

// The refusal of an output that exists when --force was not given.
std::string exists_message(const std::string& path);

// text with every byte that a terminal could take as a command written out
// instead: \n, \r, \t, other control characters, DEL, the C1 controls and
// bytes that are not UTF-8 as \xHH, and a backslash as \\. Printable UTF-8
// stays as it is, so that names in other scripts read as they are.
std::string printable(const std::string& text);

// A rate as ffmpeg takes it: "70", "25/2", "30000/1001".
std::string rate_text(Rate rate);

// Show time as M:SS.CC, rounded to the hundredth; negative as 0.
std::string clock_text(double seconds);

// "1 frame", "2 frames".
std::string frames_text(std::int64_t n);

// Seconds as M:SS, or H:MM:SS from an hour, rounded up to the second.
std::string minutes_seconds(double seconds);

// The time a capture has left, from the rate of its last few seconds, so
// that a slow start or a slow part is soon forgotten.
class TimeLeft {
public:
    static constexpr double WINDOW = 5;  // seconds of readings the rate is taken over
    static constexpr double SETTLED = 1;  // seconds of readings needed before it says anything

    // A reading: seconds since the start and output frames written by then,
    // both never less than in the reading before.
    void add(double seconds, std::int64_t frames);
    // Seconds left until total frames are written, or a negative number
    // while the readings say too little.
    double left(std::int64_t total) const;

private:
    std::deque<std::pair<double, std::int64_t>> readings_;
};
