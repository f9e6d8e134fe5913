#include "capture/options.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <tuple>
#include <vector>

#include "capture/errors.h"
#include "capture/messages.h"
#include "capture/verify.h"

namespace {

constexpr int MAX_SIDE = 8192;
constexpr std::int64_t MAX_TIME_US = 100LL * 3600 * 1000000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

// "a, b or c"
std::string listed(const std::vector<std::string>& items, const char* last_joint) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? last_joint : ", ") + items[i];
    return text;
}

// The names of the formats that a test picks, as ".mp4".
template <class Pick>
std::vector<std::string> names_of(Pick pick) {
    std::vector<std::string> names;
    for (const OutputFormat& f : output_formats())
        if (pick(f)) names.push_back(format_name(f));
    return names;
}

// The codec names of the formats that a test picks, each once.
template <class Pick>
std::vector<std::string> codecs_of(Pick pick) {
    std::vector<std::string> names;
    for (const OutputFormat& f : output_formats())
        if (pick(f) && std::find(names.begin(), names.end(), f.codec_name) == names.end())
            names.emplace_back(f.codec_name);
    return names;
}

// What an unknown output type is told to use: the video formats, H.264 and
// FFV1 first and the others in the table's order, then the series and the
// raw frames.
std::string types_hint() {
    std::vector<const OutputFormat*> rows;
    for (const OutputFormat& f : output_formats())
        if (f.kind == OutputKind::video) rows.push_back(&f);
    std::stable_partition(rows.begin(), rows.end(),
                          [](const OutputFormat* f) { return f->codec == Codec::h264 || f->codec == Codec::ffv1; });
    std::vector<std::string> video;
    for (const OutputFormat* f : rows) video.push_back(format_name(*f));
    std::string series;
    for (const OutputFormat& f : output_formats())
        if (f.numbered) series = "a pattern such as frames/%05d" + format_name(f) + " for " + f.codec_name + " frames";
    const std::vector<std::string> raw = names_of([](const OutputFormat& f) { return f.codec == Codec::raw; });
    return "use " + listed(video, " or ") + " for video, " + series + ", or " + listed(raw, " or ") + " for raw frames";
}

// Formats that are exact whatever is asked: no --crf and no --lossless.
bool exact_already(const OutputFormat& f) { return f.lossless_pixel_format == nullptr; }

// One format of each codec that takes --crf, in the table's order.
std::vector<const OutputFormat*> crf_codecs() {
    std::vector<const OutputFormat*> rows;
    for (const OutputFormat& f : output_formats())
        if (f.crf_max >= 0 && std::none_of(rows.begin(), rows.end(), [&](auto* r) { return r->codec == f.codec; }))
            rows.push_back(&f);
    return rows;
}

// The largest --crf any format takes.
int largest_crf() {
    int largest = 0;
    for (const OutputFormat* f : crf_codecs()) largest = std::max(largest, f->crf_max);
    return largest;
}

}  // namespace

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
std::optional<FramePattern> parse_pattern(const std::string& text, bool field_required = true) {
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


// The command line as given, before defaults and checks that need all of it.
struct Given {
    std::vector<std::string> outputs;
    std::optional<std::pair<int, int>> size;
    int scale = 0;
    bool no_aspect = false;
    bool fit = false;
    std::optional<Rate> rate;
    std::optional<std::int64_t> crf;
    std::string crf_text;  // as given
    bool lossless = false;
    bool encoders = false;
    std::optional<std::int64_t> end_us, duration_us, frames;
    std::vector<std::string> video_only;  // options given that raw output ignores
};

// An option's value and the spelling it was given under, for messages.
struct Value {
    const std::string& name;
    const std::string& text;

    UsageError bad(const std::string& what) const {
        return UsageError("invalid value '" + text + "' for " + name + ": " + what);
    }
    // A show time, or what is wrong with it.
    std::int64_t time_us() const {
        const auto t = parse_time_us(text);
        if (!t && parse_any_time_us(text)) throw bad("show times go up to 99:59:59.999999, below 100 hours");
        if (!t) throw bad("expected show time as seconds (12.5), MM:SS, HH:MM:SS or with units (90s, 1500ms, 1m30s)");
        return *t;
    }
};

// Stores what one option sets, into Options where it is final, into Given
// where it needs the rest of the command line first.
using Setter = void (*)(Options& o, Given& g, const Value& v);

struct OptionEntry {
    const char* short_name;  // nullptr: long name only
    const char* long_name;
    const char* value_name;  // nullptr: a flag without a value
    bool video_only;         // ignored, with a note, for raw output
    Setter set;
    std::string help;  // one line per '\n', shown in --help
};

// The first format whose size and rate can be chosen: the defaults that
// --help gives first.
const OutputFormat& first_scaled() {
    for (const OutputFormat& f : output_formats())
        if (!f.fixed) return f;
    return output_formats()[0];
}

std::string size_text(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// 0..99 as "05", 0..999 as "005".
std::string two_digits(std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }
std::string three_digits(std::int64_t n) { return (n < 100 ? "0" : "") + two_digits(n); }

// "1600x1200, 960x800 for GIF": the usual default size, then each codec's own.
std::string size_defaults() {
    const OutputFormat& usual = first_scaled();
    std::string text = size_text(usual.default_width, usual.default_height);
    std::vector<std::string> seen;
    for (const OutputFormat& f : output_formats())
        if (!f.fixed && (f.default_width != usual.default_width || f.default_height != usual.default_height) &&
            std::find(seen.begin(), seen.end(), f.codec_name) == seen.end()) {
            seen.emplace_back(f.codec_name);
            text += ", " + size_text(f.default_width, f.default_height) + " for " + f.codec_name;
        }
    return text;
}

// "for GIF 25 by default and at most 50": the codecs of another default or a
// highest rate.
std::string rate_exceptions() {
    const OutputFormat& usual = first_scaled();
    std::vector<std::string> seen, parts;
    for (const OutputFormat& f : output_formats()) {
        const bool other_default = f.default_rate.num != usual.default_rate.num || f.default_rate.den != usual.default_rate.den;
        if (f.fixed || (!other_default && f.max_rate == 0) ||
            std::find(seen.begin(), seen.end(), f.codec_name) != seen.end())
            continue;
        seen.emplace_back(f.codec_name);
        std::vector<std::string> said;
        if (other_default) said.push_back(rate_text(f.default_rate) + " by default");
        if (f.max_rate > 0) said.push_back("at most " + std::to_string(f.max_rate));
        parts.push_back(std::string("for ") + f.codec_name + " " + listed(said, " and "));
    }
    return listed(parts, "; ");
}

// "H.264 and VP9 quality, 0 best to 51 (VP9: 63) smallest;\ndefault 18 for H.264, 20 for VP9"
std::string crf_help() {
    const std::vector<const OutputFormat*> rows = crf_codecs();
    std::vector<std::string> names, others, defaults;
    for (const OutputFormat* f : rows) {
        names.emplace_back(f->codec_name);
        if (f != rows[0]) others.push_back(std::string(f->codec_name) + ": " + std::to_string(f->crf_max));
        defaults.push_back(std::to_string(f->crf_default) + " for " + f->codec_name);
    }
    return listed(names, " and ") + " quality, 0 best to " + std::to_string(rows[0]->crf_max) +
           (others.empty() ? "" : " (" + listed(others, ", ") + ")") + " smallest;\ndefault " + listed(defaults, ", ");
}

const std::vector<OptionEntry>& option_table() {
    static const std::vector<OptionEntry> table = {
        {"-s", "--size", "WxH", true,
         [](Options&, Given& g, const Value& v) {
             g.size = parse_size(v.text);
             if (!g.size) throw v.bad("expected WIDTHxHEIGHT, each 1..8192, such as 1600x1200");
         },
         "output size (default " + size_defaults() + ")"},
        {nullptr, "--scale", "N", true,
         [](Options&, Given& g, const Value& v) {
             const auto n = parse_digits(v.text, 3);
             if (!n || *n < 1 || *n > 25) throw v.bad("expected a whole number from 1 to 25");
             g.scale = static_cast<int>(*n);
         },
         "N times 320x240 (N times 320x200 with --no-aspect)"},
        {nullptr, "--no-aspect", nullptr, true, [](Options&, Given& g, const Value&) { g.no_aspect = true; },
         "square pixels, no 4:3 correction (default size " +
             size_text(first_scaled().square_width, first_scaled().square_height) + ")"},
        {nullptr, "--fit", nullptr, true, [](Options&, Given& g, const Value&) { g.fit = true; },
         "the largest 4:3 picture (16:10 with --no-aspect) within\n"
         "the size, centred on black, instead of filling it"},
        {"-r", "--rate", "R", true,
         [](Options&, Given& g, const Value& v) {
             g.rate = parse_rate(v.text);
             if (!g.rate)
                 throw v.bad("expected frames per second above 0 and up to 1000, such as 70, 29.97 or 30000/1001");
         },
         "frames per second: " + rate_text(first_scaled().default_rate) +
             " (default), 29.97, 30000/1001...;\n"
             "each frame is the show's frame on screen at its instant;\n" +
             rate_exceptions()},
        {nullptr, "--crf", "N", true,
         [](Options&, Given& g, const Value& v) {
             // The range is the format's, checked once OUTPUT is known.
             const auto n = parse_digits(v.text, 9);
             if (!n) {
                 std::vector<std::string> ranges;
                 for (const OutputFormat* f : crf_codecs())
                     ranges.push_back(std::string(f->codec_name) + " 0 to " + std::to_string(f->crf_max));
                 throw v.bad("expected a whole number (" + listed(ranges, ", ") + ")");
             }
             g.crf = *n;
             g.crf_text = v.text;
         },
         crf_help()},
        {nullptr, "--compression", "N", true,
         [](Options& o, Given&, const Value& v) {
             const auto n = parse_digits(v.text, 1);
             if (!n || *n > 9) throw v.bad("expected a whole number from 0 to 9");
             o.compression = static_cast<int>(*n);
         },
         "PNG: zlib's level, 0 to 9 (smallest), where it makes the\n"
         "file smaller than the fast level; default 9 for one\n"
         "picture, the fast level for a series"},
        {nullptr, "--lossless", nullptr, true,
         [](Options& o, Given& g, const Value&) { o.lossless = g.lossless = true; },
         "exact frames in H.264 or VP9 too (RGB; plays in ffmpeg,\n"
         "mpv and VLC, not in browsers)"},
        {"-ss", "--start", "T", false, [](Options& o, Given&, const Value& v) { o.start_us = v.time_us(); },
         "start at show time T: seconds (12.5), MM:SS, HH:MM:SS,\n"
         "or with units: 90s, 1500ms, 1m30s, 1h2m"},
        {"-to", "--end", "T", false, [](Options&, Given& g, const Value& v) { g.end_us = v.time_us(); },
         "stop before show time T"},
        {"-t", "--duration", "T", false, [](Options&, Given& g, const Value& v) { g.duration_us = v.time_us(); },
         "capture T of show time"},
        {nullptr, "--frames", "N", false,
         [](Options&, Given& g, const Value& v) {
             const auto n = parse_digits(v.text, 9);
             if (!n || *n < 1) throw v.bad("expected a whole number of frames from 1");
             g.frames = *n;
         },
         "capture N output frames (instead of --end, --duration)"},
        {nullptr, "--encoders", "N", true,
         [](Options& o, Given& g, const Value& v) {
             const auto n = parse_digits(v.text, 3);
             if (!n || *n < 1 || *n > 256) throw v.bad("expected a whole number from 1 to 256");
             o.encoders = static_cast<int>(*n);
             g.encoders = true;
         },
         "FFV1: encode N parts of the video side by side and join\n"
         "them (default: one encoder a core); whatever N, no more\n"
         "than half the available memory holds, at 64 MiB + 170\n"
         "bytes a pixel each (about 390 MB at 1600x1200)"},
        {"-y", "--force", nullptr, false, [](Options& o, Given&, const Value&) { o.force = true; },
         "replace an existing output: its mode is kept (never\n"
         "the set-user-ID, set-group-ID and sticky bits) where it\n"
         "was yours or may be given its owner, else the new file\n"
         "gets a new file's mode and group; a symbolic link is\n"
         "replaced by the new file and what it points to is left\n"
         "alone; a PNG series replaces all of an earlier one,\n"
         "once complete. Without it, a PNG series is refused if\n"
         "any name its pattern can make exists"},
        {"-q", "--quiet", nullptr, false, [](Options& o, Given&, const Value&) { o.quiet = true; },
         "no progress bar and no summary line"},
        {"-h", "--help", nullptr, false, [](Options& o, Given&, const Value&) { o.help = true; }, "this text"},
        {nullptr, "--version", nullptr, false, [](Options& o, Given&, const Value&) { o.version = true; },
         "the program version"},
    };
    return table;
}

const OptionEntry* find_option(const std::string& name) {
    for (const OptionEntry& e : option_table())
        if (name == e.long_name || (e.short_name != nullptr && name == e.short_name)) return &e;
    return nullptr;
}

// OUTPUT's format from its name.
void set_output(Options& o, const std::vector<std::string>& outputs) {
    if (outputs.empty()) throw UsageError("no OUTPUT given (see --help)");
    if (outputs.size() > 1) throw UsageError("more than one OUTPUT given: '" + outputs[0] + "' and '" + outputs[1] + "'");
    o.output = outputs[0];
    if (o.output == "-") {
        o.format = &standard_output_format();
        return;
    }
    o.format = format_for_extension(extension(o.output));
    if (o.format == nullptr) throw UsageError("unknown output type '" + o.output + "': " + types_hint());
    if (o.format->numbered) {
        // Without a field, a single picture; a field done wrong is refused.
        auto p = parse_pattern(o.output, o.output.find('%') != std::string::npos);
        if (!p)
            throw UsageError(std::string(o.format->codec_name) +
                             " output needs exactly one frame-number field such as %05d in '" + o.output +
                             "' (write %% for a percent sign)");
        o.pattern = *p;
    }
}

// The show time range from --start and --end, --duration or --frames.
void set_time_range(Options& o, const Given& g) {
    std::optional<std::int64_t> end_us = g.end_us;
    if ((end_us ? 1 : 0) + (g.duration_us ? 1 : 0) + (g.frames ? 1 : 0) > 1)
        throw UsageError(g.frames ? "give one of --end, --duration and --frames, not more"
                                  : "give either --end or --duration, not both");
    if (g.duration_us) {
        if (*g.duration_us == 0) throw UsageError("--duration must be longer than 0");
        end_us = o.start_us + *g.duration_us;
    }
    if (end_us) {
        if (*end_us <= o.start_us) throw UsageError("--end must be later than --start");
        o.end_us = *end_us;
    }
    if (g.frames) o.frames = *g.frames;
}

// The largest picture of the show's shape (4:3, or 16:10 without aspect
// correction) within width x height.
std::pair<int, int> fitted(int width, int height, bool no_aspect) {
    const std::int64_t shape_w = no_aspect ? 8 : 4, shape_h = no_aspect ? 5 : 3;
    if (static_cast<std::int64_t>(width) * shape_h >= static_cast<std::int64_t>(height) * shape_w)
        return {static_cast<int>(height * shape_w / shape_h), height};
    return {width, static_cast<int>(width * shape_h / shape_w)};
}

// Size and rate, given or the format's; a fixed format keeps the timeline's own.
void set_size_and_rate(Options& o, const Given& g) {
    const OutputFormat& f = *o.format;
    if (f.fixed) {
        if (!g.video_only.empty()) {
            std::string list;
            for (const std::string& n : g.video_only) list += (list.empty() ? "" : ", ") + n;
            o.notes = "raw frames are always 320x200 at 70 per second; ignoring " + list;
        }
        return;
    }
    if (g.size && g.scale != 0) throw UsageError("give either --size or --scale, not both");
    if (g.size) {
        o.width = g.size->first;
        o.height = g.size->second;
    } else if (g.scale != 0) {
        // Aspect correction shows the 320x200 picture at 4:3, as 320x240 per unit of scale.
        o.width = 320 * g.scale;
        o.height = (g.no_aspect ? 200 : 240) * g.scale;
    } else {
        o.width = g.no_aspect ? f.square_width : f.default_width;
        o.height = g.no_aspect ? f.square_height : f.default_height;
    }
    if (g.fit)
        std::tie(o.picture_width, o.picture_height) = fitted(o.width, o.height, g.no_aspect);
    else
        std::tie(o.picture_width, o.picture_height) = std::pair{o.width, o.height};

    const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    if (lossy_yuv420(o) && (o.width % 2 != 0 || o.height % 2 != 0))
        throw UsageError("size " + size + " for '" + o.output + "': this format needs an even width and height");
    if (o.width < f.min_side || o.height < f.min_side)
        throw UsageError("size " + size + " for '" + o.output + "': " + f.codec_name +
                         " needs a width and height of at least " + std::to_string(f.min_side));
    if (g.fit && (o.picture_width < 1 || o.picture_height < 1))
        throw UsageError("size " + size + " is too small to fit the picture in");

    o.rate = g.rate ? *g.rate : f.default_rate;
    if (f.max_rate > 0 && o.rate.num > f.max_rate * o.rate.den) {
        const std::string most = std::to_string(f.max_rate);
        throw UsageError(std::string("a ") + f.codec_name + " shows at most " + most +
                         " frames per second (each frame at least " + std::to_string(100 / f.max_rate) +
                         " hundredths of a second): give -r " + most + " or less");
    }
    if (f.longest_frame > 0 && 100 * o.rate.den > f.longest_frame * o.rate.num) {
        // The lowest rate suggested in thousandths, rounded up.
        const std::int64_t thousandths = (100 * 1000 + f.longest_frame - 1) / f.longest_frame;
        throw UsageError(std::string("a ") + f.codec_name + " shows each frame at most " +
                         std::to_string(f.longest_frame / 100) + "." + two_digits(f.longest_frame % 100) +
                         " seconds: give -r " + std::to_string(thousandths / 1000) + "." +
                         three_digits(thousandths % 1000) + " or more");
    }
}

// --crf and --lossless where they apply: to the formats that are lossy
// otherwise. The others hold the exact frames whatever is asked, and a note
// says that both are ignored, as raw output notes what it ignores.
void set_quality(Options& o, const Given& g) {
    const OutputFormat& f = *o.format;
    if (f.fixed || (!g.crf && !g.lossless)) return;  // raw output notes what it ignores
    if (exact_already(f)) {
        o.lossless = false;
        o.notes = "'" + o.output + "' is exact already; ignoring " +
                  (g.crf && g.lossless ? "--crf, --lossless" : g.crf ? "--crf" : "--lossless");
        return;
    }
    if (g.crf && g.lossless) throw UsageError("give either --crf or --lossless, not both");
    if (!g.crf) return;
    if (*g.crf > f.crf_max) {
        // Beyond what any format takes, it is no quality at all.
        if (f.crf_max == largest_crf())
            throw UsageError("invalid value '" + g.crf_text + "' for --crf: expected a whole number from 0 to " +
                             std::to_string(f.crf_max));
        throw UsageError("--crf " + g.crf_text + ": " + f.codec_name + " takes 0 to " + std::to_string(f.crf_max));
    }
    o.crf = static_cast<int>(*g.crf);
}

// --encoders is for FFV1, the one format encoded in parts; the others say
// that they ignore it.
void set_encoders(Options& o, const Given& g) {
    if (o.compression >= 0 && !o.format->fixed && o.format->codec != Codec::png) {
        o.notes += (o.notes.empty() ? "" : "; ") + std::string("ignoring --compression: only PNG output takes it");
        o.compression = -1;
    }
    if (!g.encoders || o.format->fixed || o.format->codec == Codec::ffv1) return;
    const std::vector<std::string> parts = names_of([](const OutputFormat& f) { return f.codec == Codec::ffv1; });
    o.notes += (o.notes.empty() ? "" : "; ") + std::string("ignoring --encoders: only ") + listed(parts, " and ") +
               " output is encoded in parts";
    o.encoders = 0;
}

// "  -s, --size WxH        text", continuation lines under the text.
constexpr std::size_t TEXT_COLUMN = 24;

// name, padded to the text column, before each line of text.
std::string help_entry(std::string name, const std::string& text) {
    std::string out;
    name.resize(std::max(TEXT_COLUMN, name.size() + 1), ' ');
    for (const std::string& line : split(text, '\n')) {
        out += name + line + "\n";
        name.assign(TEXT_COLUMN, ' ');
    }
    return out;
}

std::string options_help() {
    std::string out;
    for (const OptionEntry& e : option_table()) {
        std::string name = std::string("  ") + (e.short_name ? std::string(e.short_name) + ", " : "    ") + e.long_name;
        if (e.value_name) name += std::string(" ") + e.value_name;
        out += help_entry(name, e.help);
    }
    return out;
}

// "  NAME.mp4, NAME.mov    H.264 video ...": the formats that share a help
// line together, a numbered format also under its single-picture name.
std::string formats_help() {
    const auto formats = output_formats();
    std::string out;
    for (std::size_t i = 0; i < formats.size();) {
        std::string names;
        std::size_t next = i;
        for (; next < formats.size() && formats[next].help == formats[i].help; ++next) {
            const OutputFormat& f = formats[next];
            names += (names.empty() ? "" : ", ") +
                     (f.extension == nullptr ? "-" : (f.numbered ? "PATTERN" : "NAME") + format_name(f));
        }
        out += help_entry("  " + names, formats[i].help);
        if (formats[i].single_help != nullptr) out += help_entry("  NAME" + format_name(formats[i]), formats[i].single_help);
        i = next;
    }
    return out;
}

}  // namespace

Options parse_options(int argc, char** argv) {
    Options o;
    Given g;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            for (++i; i < argc; ++i) g.outputs.emplace_back(argv[i]);
            break;
        }
        if (arg == "-" || arg.empty() || arg[0] != '-') {
            g.outputs.push_back(arg);
            continue;
        }
        // --name=value for long names; short names take the next argument.
        std::string name = arg;
        std::optional<std::string> inline_value;
        if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        const OptionEntry* e = find_option(name);
        if (e == nullptr) throw UsageError("unknown option " + name + " (see --help)");
        std::string value;
        if (e->value_name == nullptr) {
            if (inline_value) throw UsageError(name + " takes no value");
        } else if (inline_value) {
            value = *inline_value;
        } else {
            if (i + 1 >= argc) throw UsageError(name + " needs a value (see --help)");
            value = argv[++i];
        }
        if (e->video_only) g.video_only.push_back(name);
        e->set(o, g, Value{name, value});
        if (o.help || o.version) return o;
    }
    set_output(o, g.outputs);
    set_time_range(o, g);
    set_quality(o, g);
    set_size_and_rate(o, g);
    set_encoders(o, g);
    return o;
}

std::string help_text() {
    const std::vector<std::string> exact =
        codecs_of([](const OutputFormat& f) { return !f.fixed && exact_already(f); });
#ifdef _WIN32
    const std::string verify_usage, verify_options;
#else
    // Verification needs the ffmpeg process of the Linux tool.
    const std::string verify_usage = "       papermoons-capture --verify FILE\n", verify_options = verify_help();
#endif
    return R"(Usage: papermoons-capture [options] OUTPUT
)" + verify_usage + R"(
Renders the show frame for frame, exactly as its timeline defines it.
OUTPUT decides the format:
)" + formats_help() + R"(Video goes through the ffmpeg program (Debian package ffmpeg).

Options:
)" + options_help() + verify_options + R"(  --                    the end of the options: what follows is OUTPUT, even
                        a name that starts with -
A long option's value may also be joined to it: --name=VALUE (--size=640x480).
Raw output ignores size, rate and quality: it is always the timeline's own frames.
)" + listed(exact, " and ") + R"( output are exact already and ignore --crf and --lossless.

Examples:
  papermoons-capture show.mp4
  papermoons-capture --start 1:30 --end 1:45 clip.webm
  papermoons-capture --no-aspect --scale 3 -r 60 show.mkv
  papermoons-capture -ss 10 -t 5 frames/%05d.png
  papermoons-capture -ss 1m30s still.png
  papermoons-capture -s 1920x1080 --fit --crf 14 show-1080p.mp4
  papermoons-capture - | ffplay -f rawvideo -pixel_format rgb24 -video_size 320x200 -framerate 70 -

Exit status: 0 done, 1 failed, 2 bad command line or output refused,
128 + N stopped by signal N (130 SIGINT, 143 SIGTERM, 129 SIGHUP...).
A reader of standard output that goes away (ffplay closed, head -c) ends
the run quietly, as in any pipe: nothing said, status 1.
)";
}

std::string pixel_format(const Options& o) {
    return o.lossless && o.format->lossless_pixel_format != nullptr ? o.format->lossless_pixel_format
                                                                     : o.format->pixel_format;
}

bool lossy_yuv420(const Options& o) { return pixel_format(o) == "yuv420p"; }
