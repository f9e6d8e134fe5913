/*
 * Turns values into the short texts of the tool's messages and estimates the time a capture has
 * left. say() escapes the whole message just before printing it, so callers pass paths raw; one
 * already escaped would have its backslashes doubled. The text functions keep no state; only
 * TimeLeft does, as a window of readings that add() trims and left() turns into a rate.
 */
#include "capture/messages.h"

#include <cmath>
#include <cstdio>

#include "capture/system.h"

void say(const std::string& message) { print_error("papermoons-capture: " + printable(message) + "\n"); }

std::string exists_message(const std::string& path) {
    return "'" + path + "' already exists: add --force (or -y) to overwrite it";
}

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    auto hex = [&](unsigned char c) {
        // Room for the four characters of one \xHH and the closing null.
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02x", c);
        out += code;
    };
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            hex(c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A UTF-8 sequence: its length, and the range of its second byte
            // that keeps it shortest and within Unicode, without surrogates.
            std::size_t length = 0;
            unsigned char low = 0x80, high = 0xbf;
            if (c >= 0xc2 && c <= 0xdf) {
                length = 2;
            } else if (c >= 0xe0 && c <= 0xef) {
                length = 3;
                if (c == 0xe0) low = 0xa0;
                if (c == 0xed) high = 0x9f;
            } else if (c >= 0xf0 && c <= 0xf4) {
                length = 4;
                if (c == 0xf0) low = 0x90;
                if (c == 0xf4) high = 0x8f;
            }
            // length is still 0 for a stray continuation byte or an impossible lead byte. The
            // second test keeps the loop below from reading past the end when a sequence is cut
            // short.
            bool valid = length > 0 && i + length <= n;
            for (std::size_t k = 1; valid && k < length; ++k) {
                const auto b = static_cast<unsigned char>(text[i + k]);
                valid = k == 1 ? b >= low && b <= high : b >= 0x80 && b <= 0xbf;
            }
            // U+0080..U+009F are the C1 controls, CSI among them.
            if (valid && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) valid = false;
            if (!valid) {
                // Only the lead byte is written out and the scan resumes at the very next one, so
                // readable text after a broken sequence survives: e2 41 becomes \xe2 and then A.
                hex(c);
                ++i;
                continue;
            }
            out.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
    }
    return out;
}

std::string rate_text(Rate rate) {
    return rate.den == 1 ? std::to_string(rate.num) : std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

std::string clock_text(double seconds) {
    if (seconds < 0) seconds = 0;
    // Rounding comes before the split into fields, so that it carries: 59.996 becomes 6000
    // hundredths and reads 1:00.00, not 0:60.00.
    const long long cs = static_cast<long long>(seconds * 100 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", cs / 6000, cs / 100 % 60, cs % 100);
    return text;
}

std::string frames_text(std::int64_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

std::string minutes_seconds(double seconds) {
    const long long s = seconds > 0 ? static_cast<long long>(std::ceil(seconds)) : 0;
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

// With readings at 0, 3, 6 and 9 seconds, the last call drops the one at 0, as the one at 3 is
// already 6 seconds old, and then keeps 3.
void TimeLeft::add(double seconds, std::int64_t frames) {
    readings_.emplace_back(seconds, frames);
    // The oldest reading kept is the last one at least WINDOW before this one.
    while (readings_.size() > 2 && seconds - readings_[1].first >= WINDOW) readings_.pop_front();
}

// From 100 frames to 300 in 4 seconds is 50 a second, so a total of 800 leaves 10 seconds. Equal
// frame counts are turned away first, as they would make the rate zero.
double TimeLeft::left(std::int64_t total) const {
    if (readings_.empty()) return -1;
    const auto& [now, frames] = readings_.back();
    if (frames >= total) return 0;
    const auto& [then, frames_then] = readings_.front();
    if (now - then < SETTLED || frames == frames_then) return -1;
    const double rate = static_cast<double>(frames - frames_then) / (now - then);
    return static_cast<double>(total - frames) / rate;
}
