// What the players' keys and --start do to the show, whatever the window
// system: frames to move to, and show times as the capture tool writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The frame seconds away from frame (back when negative), within the show.
std::int64_t frame_moved_by(std::int64_t frame, int seconds);

// The first frame of tenth n (0..9) of the show, as the keys 0 to 9 go.
std::int64_t tenth_frame(int n);

// The frame on show at a show time of us microseconds.
std::int64_t frame_at_time(std::int64_t us);

// A show time in microseconds: seconds with up to six decimals (12.5),
// MM:SS or HH:MM:SS (the seconds with decimals there too), or with units,
// each at most once and largest first (1h2m3.5s, 1m30s, 90s, 1500ms; ms
// only on its own); below 100 hours. Nothing for anything else.
std::optional<std::int64_t> parse_show_time(std::string_view text);
