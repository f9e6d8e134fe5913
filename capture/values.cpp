#include "capture/values.h"

#include <numeric>

namespace {

constexpr int MAX_SIDE = 8192;
constexpr std::int64_t MAX_TIME_US = 100LL * 3600 * 1000000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A run of 1..max_digits decimal digits.
std::optional<std::int64_t> parse_digits(const std::string& s, std::size_t max_digits) {
    if (s.empty() || s.size() > max_digits) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Digits with an optional fraction of up to max_decimals digits, as
// value * 10^max_decimals.
std::optional<std::int64_t> parse_fixed(const std::string& s, int max_decimals, std::size_t max_digits) {
    const std::size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (dot != std::string::npos && frac.empty()) return std::nullopt;
    if (frac.size() > static_cast<std::size_t>(max_decimals)) return std::nullopt;
    // ".5" has an empty whole part, "5." is refused.
    auto w = whole.empty() && !frac.empty() ? std::optional<std::int64_t>(0) : parse_digits(whole, max_digits);
    if (!w) return std::nullopt;
    std::int64_t f = 0;
    if (!frac.empty()) {
        auto fv = parse_digits(frac, frac.size());
        if (!fv) return std::nullopt;
        f = *fv;
    }
    for (std::size_t i = frac.size(); i < static_cast<std::size_t>(max_decimals); ++i) f *= 10;
    std::int64_t scale = 1;
    for (int i = 0; i < max_decimals; ++i) scale *= 10;
    return *w * scale + f;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = s.find(sep, from);
        parts.push_back(s.substr(from, at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

std::optional<std::pair<int, int>> parse_size(const std::string& s) {
    const std::size_t x = s.find_first_of("xX");
    if (x == std::string::npos) return std::nullopt;
    auto w = parse_digits(s.substr(0, x), 5);
    auto h = parse_digits(s.substr(x + 1), 5);
    if (!w || !h || *w < 1 || *h < 1 || *w > MAX_SIDE || *h > MAX_SIDE) return std::nullopt;
    return std::pair<int, int>(static_cast<int>(*w), static_cast<int>(*h));
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The extension of the last path component, lower case, without the dot.
std::string extension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lower(path.substr(dot + 1));
}

std::string FramePattern::name(std::int64_t number) const {
    if (!numbered) return prefix + suffix;
    std::string digits = std::to_string(number);
    if (digits.size() < static_cast<std::size_t>(width))
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return prefix + digits + suffix;
}

namespace {

// 1h2m3.5s, 1m30s, 90s, 1500ms: each unit at most once, largest first,
// decimals on s or ms; minutes and seconds below 60 after a larger unit, ms
// only on its own.
std::optional<std::int64_t> parse_time_with_units(const std::string& text) {
    struct Unit {
        const char* name;
        std::int64_t us;
        int decimals;
        std::size_t digits;  // whole digits at most, far beyond any show time but never overflowing
    };
    static const Unit UNITS[] = {
        {"h", 3600 * 1000000LL, 0, 7}, {"m", 60 * 1000000LL, 0, 9}, {"s", 1000000, 6, 12}, {"ms", 1000, 3, 12}};
    std::int64_t us = 0;
    std::size_t at = 0;
    bool larger = false;  // a larger unit came before
    for (const Unit& unit : UNITS) {
        std::size_t end = at;
        while (end < text.size() && (is_digit(text[end]) || text[end] == '.')) ++end;
        const std::string name = unit.name;
        if (end == at || text.compare(end, name.size(), name) != 0) continue;
        // "m" must not take the "m" of "ms".
        if (name == "m" && text.compare(end, 2, "ms") == 0) continue;
        auto value = parse_fixed(text.substr(at, end - at), unit.decimals, unit.digits);
        if (!value) return std::nullopt;
        std::int64_t scale = 1;
        for (int i = 0; i < unit.decimals; ++i) scale *= 10;
        if (larger && (name == "ms" || *value >= 60 * scale)) return std::nullopt;
        us += *value * (unit.us / scale);
        larger = true;
        at = end + name.size();
        if (name == "s") break;  // nothing after seconds
    }
    if (at == 0 || at != text.size()) return std::nullopt;
    return us;
}

}  // namespace

// A show time in any of its spellings, however large (up to 10^12 seconds),
// so that a time too large is told apart from what is not a time.
std::optional<std::int64_t> parse_any_time_us(const std::string& text) {
    if (!text.empty() && (text.back() == 's' || text.back() == 'm' || text.back() == 'h'))
        return parse_time_with_units(text);
    const std::vector<std::string> parts = split(text, ':');
    if (parts.size() > 3) return std::nullopt;
    // The seconds field may be large on its own but stays below 60 after minutes.
    auto seconds = parse_fixed(parts.back(), 6, parts.size() == 1 ? 12 : 2);
    if (!seconds) return std::nullopt;
    std::int64_t us = *seconds;
    if (parts.size() > 1 && us >= 60 * 1000000LL) return std::nullopt;
    if (parts.size() >= 2) {
        auto minutes = parse_digits(parts[parts.size() - 2], parts.size() == 2 ? 9 : 2);
        if (!minutes || (parts.size() == 3 && *minutes >= 60)) return std::nullopt;
        us += *minutes * 60 * 1000000LL;
    }
    if (parts.size() == 3) {
        auto hours = parse_digits(parts[0], 9);
        if (!hours) return std::nullopt;
        us += *hours * 3600 * 1000000LL;
    }
    return us;
}


// Show time in microseconds from seconds with up to six decimals, MM:SS or
// HH:MM:SS (seconds with decimals allowed there too), or with units: 1h2m3s,
// 1m30s, 90s, 1500ms (s and ms with decimals); below 100 hours.
std::optional<std::int64_t> parse_time_us(const std::string& text) {
    const auto us = parse_any_time_us(text);
    if (!us || *us >= MAX_TIME_US) return std::nullopt;
    return us;
}

// A positive rate up to 1000: an integer, a decimal with up to three
// decimals, or N/D with N and D up to 1000000. The broadcast rates written as
// decimals (23.976, 29.97, 59.94, ...) are the fractions N * 1000 / 1001.
std::optional<Rate> parse_rate(const std::string& text) {
    Rate r{0, 1};
    const std::size_t slash = text.find('/');
    if (slash != std::string::npos) {
        auto n = parse_digits(text.substr(0, slash), 7);
        auto d = parse_digits(text.substr(slash + 1), 7);
        if (!n || !d) return std::nullopt;
        r = Rate{*n, *d};
    } else {
        auto v = parse_fixed(text, 3, 4);
        if (!v) return std::nullopt;
        r = Rate{*v, 1000};
        // A decimal with two or three places that is N * 1000 / 1001 rounded
        // to those places means that broadcast rate.
        const std::size_t dot = text.find('.');
        const std::size_t places = dot == std::string::npos ? 0 : text.size() - dot - 1;
        if (places >= 2) {
            const std::int64_t unit = places == 2 ? 10 : 1;  // thousandths per last place
            for (std::int64_t n : {24, 30, 48, 60, 120, 240}) {
                const std::int64_t scaled = n * 1000000 / unit;  // n * 1000 in last places
                if ((2 * scaled + 1001) / 2002 == *v / unit) return Rate{n * 1000, 1001};
            }
        }
    }
    if (r.num <= 0 || r.den <= 0) return std::nullopt;
    const std::int64_t g = std::gcd(r.num, r.den);
    r.num /= g;
    r.den /= g;
    if (r.num > 1000000 || r.den > 1000000 || r.num > 1000 * r.den) return std::nullopt;
    return r;
}

// Exactly one %d or %0Nd field; %% stands for a percent sign. With
// field_required false, a name without a field is a single picture.
std::optional<FramePattern> parse_pattern(const std::string& text, bool field_required) {
    FramePattern p;
    bool have_field = false;
    std::string* part = &p.prefix;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            part->push_back(text[i]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            part->push_back('%');
            ++i;
            continue;
        }
        // %d or %Nd / %0Nd: the number is always padded with zeros.
        std::size_t j = i + 1;
        std::string width;
        while (j < text.size() && is_digit(text[j])) width.push_back(text[j++]);
        if (have_field || j >= text.size() || text[j] != 'd' || width.size() > 2) return std::nullopt;
        p.width = width.empty() ? 0 : std::stoi(width);
        have_field = true;
        part = &p.suffix;
        i = j;
    }
    if (!have_field && field_required) return std::nullopt;
    p.numbered = have_field;
    return p;
}
