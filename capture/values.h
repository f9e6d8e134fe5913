// The values the command line gives, read from their text: numbers, sizes,
// show times, rates and frame-number patterns. nullopt: not such a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/formats.h"

// A file name with one frame-number field: prefix, the number padded with
// zeros to width digits (0: no padding), suffix. Without a field (a single
// picture) every number names the file prefix + suffix.
struct FramePattern {
    std::string prefix;
    int width = 0;
    std::string suffix;
    bool numbered = true;

    std::string name(std::int64_t number) const;
};

// A run of 1..max_digits decimal digits.
std::optional<std::int64_t> parse_digits(const std::string& s, std::size_t max_digits);
// Digits with an optional fraction of up to max_decimals digits, as
// value * 10^max_decimals.
std::optional<std::int64_t> parse_fixed(const std::string& s, int max_decimals, std::size_t max_digits);
// s cut at each sep.
std::vector<std::string> split(const std::string& s, char sep);
// WIDTHxHEIGHT, each 1..8192.
std::optional<std::pair<int, int>> parse_size(const std::string& s);
// ASCII letters in lower case.
std::string lower(std::string s);
// The extension of the last path component, lower case, without the dot.
std::string extension(const std::string& path);

// A show time in any of its spellings, however large (up to 10^12 seconds),
// so that a time too large is told apart from what is not a time.
std::optional<std::int64_t> parse_any_time_us(const std::string& text);
// Show time in microseconds from seconds with up to six decimals, MM:SS or
// HH:MM:SS (seconds with decimals allowed there too), or with units: 1h2m3s,
// 1m30s, 90s, 1500ms (s and ms with decimals); below 100 hours.
std::optional<std::int64_t> parse_time_us(const std::string& text);
// A positive rate up to 1000: an integer, a decimal with up to three
// decimals, or N/D with N and D up to 1000000. The broadcast rates written as
// decimals (23.976, 29.97, 59.94, ...) are the fractions N * 1000 / 1001.
std::optional<Rate> parse_rate(const std::string& text);
// Exactly one %d or %0Nd field; %% stands for a percent sign. With
// field_required false, a name without a field is a single picture.
std::optional<FramePattern> parse_pattern(const std::string& text, bool field_required = true);
