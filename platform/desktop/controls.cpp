/*
 * Turns steps in seconds, tenths and show times into timeline frames held within 1 .. SHOW_FRAMES,
 * and reads show times from text. parse_show_time picks a reader by the last character: with_units
 * after a unit letter, with_colons otherwise. Both take their numbers from fixed and add up whole
 * microseconds, so no floating-point rounding enters. Text that breaks a rule gives nullopt.
 */
#include "platform/desktop/controls.h"

#include <algorithm>

#include "platform/desktop/show_thread.h"
#include "video/timeline.h"

namespace {
constexpr std::int64_t US_PER_SECOND = 1000000;
constexpr std::int64_t MAX_TIME_US = 100 * 3600 * US_PER_SECOND;

bool digit(char c) { return c >= '0' && c <= '9'; }

// Digits, at most max_digits of them, with a fraction of up to decimals
// digits after a dot, as value * 10^decimals; ".5" is a value, "5." not.
std::optional<std::int64_t> fixed(std::string_view s, int decimals, std::size_t max_digits) {
    const std::size_t dot = s.find('.');
    const std::string_view whole = s.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    // The digit limit keeps value within 64 bits: the callers' largest case, 12 digits and 6
    // decimals, makes 18 digits.
    if ((dot != std::string_view::npos && fraction.empty()) || fraction.size() > static_cast<std::size_t>(decimals) ||
        whole.size() > max_digits || (whole.empty() && fraction.empty()))
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : whole) {
        if (!digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // Decimals not written count as zeros, so 12.5 with 6 decimals gives 12500000.
    for (std::size_t i = 0; i < static_cast<std::size_t>(decimals); ++i) {
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (!digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<std::int64_t> with_units(std::string_view text) {
    struct Unit {
        std::string_view name;
        std::int64_t us;
        int decimals;
    };
    static constexpr Unit UNITS[] = {{"h", 3600 * US_PER_SECOND, 0}, {"m", 60 * US_PER_SECOND, 0},
                                     {"s", US_PER_SECOND, 6}, {"ms", 1000, 3}};
    std::int64_t us = 0;
    std::size_t at = 0;
    bool larger = false;
    // A unit that does not match leaves at in place, so the same digits are tried against the next
    // one.
    for (const Unit& unit : UNITS) {
        std::size_t end = at;
        while (end < text.size() && (digit(text[end]) || text[end] == '.')) ++end;
        if (end == at || text.substr(end, unit.name.size()) != unit.name) continue;
        // Without this, 1500ms would match as 1500 minutes with an s left over.
        if (unit.name == "m" && text.substr(end, 2) == "ms") continue;
        const auto value = fixed(text.substr(at, end - at), unit.decimals, 12);
        if (!value) return std::nullopt;
        std::int64_t scale = 1;
        for (int i = 0; i < unit.decimals; ++i) scale *= 10;
        // *value carries the decimals, so the limit of 60 is scaled too: 1m90s is refused, 90s
        // alone is taken.
        if (larger && (unit.name == "ms" || *value >= 60 * scale)) return std::nullopt;
        us += *value * (unit.us / scale);
        larger = true;
        at = end + unit.name.size();
        if (unit.name == "s") break;
    }
    if (at == 0 || at != text.size()) return std::nullopt;
    return us;
}

std::optional<std::int64_t> with_colons(std::string_view text) {
    std::string_view parts[3];
    int count = 0;
    for (;;) {
        const std::size_t colon = text.find(':');
        // Checked before the store, so that a fourth part is never written past the array.
        if (count == 3) return std::nullopt;
        parts[count++] = text.substr(0, colon);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    auto us = fixed(parts[count - 1], 6, count == 1 ? 12 : 2);
    if (!us || (count > 1 && *us >= 60 * US_PER_SECOND)) return std::nullopt;
    if (count >= 2) {
        // Leading minutes may pass 59, as in 90:00 for 5400 s; after hours they may not.
        const auto minutes = fixed(parts[count - 2], 0, count == 2 ? 9 : 2);
        if (!minutes || parts[count - 2].find('.') != std::string_view::npos || (count == 3 && *minutes >= 60))
            return std::nullopt;
        *us += *minutes * 60 * US_PER_SECOND;
    }
    if (count == 3) {
        const auto hours = fixed(parts[0], 0, 9);
        if (!hours || parts[0].find('.') != std::string_view::npos) return std::nullopt;
        *us += *hours * 3600 * US_PER_SECOND;
    }
    return us;
}
}  // namespace

std::int64_t frame_moved_by(std::int64_t frame, int seconds) {
    return std::clamp<std::int64_t>(frame + seconds * TIMELINE_FRAMES_PER_SECOND, 1, SHOW_FRAMES);
}

// Multiplying before dividing keeps the precision: tenth 5 starts at 5 * 16617 / 10 + 1 = 8309.
std::int64_t tenth_frame(int n) { return std::clamp(n, 0, 9) * SHOW_FRAMES / 10 + 1; }

std::int64_t frame_at_time(std::int64_t us) {
    // Frames count from 1, so time 0 gives frame 1.
    return std::clamp<std::int64_t>(us * TIMELINE_FRAMES_PER_SECOND / US_PER_SECOND + 1, 1, SHOW_FRAMES);
}

std::optional<std::int64_t> parse_show_time(std::string_view text) {
    // Empty text goes to with_colons, where fixed refuses it.
    const char last = text.empty() ? '\0' : text.back();
    const auto us = last == 's' || last == 'm' || last == 'h' ? with_units(text) : with_colons(text);
    if (!us || *us >= MAX_TIME_US) return std::nullopt;
    return us;
}
