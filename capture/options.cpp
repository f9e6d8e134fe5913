#include "capture/options.h"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <vector>

#include "capture/errors.h"
#include "capture/frames.h"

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

const char* const TYPES_HINT =
    "use .mp4, .mov, .mkv, .avi, .webm or .gif for video, a pattern such as frames/%05d.png "
    "for PNG frames, or .rgb or - for raw frames";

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

}  // namespace

std::optional<std::int64_t> parse_time_us(const std::string& text) {
    const auto us = parse_any_time_us(text);
    if (!us || *us >= MAX_TIME_US) return std::nullopt;
    return us;
}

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

namespace {

// What an option sets; the values given are gathered in Given and turned
// into Options once the whole command line is read.
enum class Sets { help, version, quiet, force, no_aspect, fit, size, scale, rate, crf, lossless, start, end, duration, frames };

struct OptionEntry {
    const char* short_name;  // nullptr: long name only
    const char* long_name;
    const char* value_name;  // nullptr: a flag without a value
    bool video_only;         // ignored, with a note, for raw output
    Sets sets;
    const char* help;  // one line per '\n', shown in --help
};

const OptionEntry OPTIONS[] = {
    {"-s", "--size", "WxH", true, Sets::size, "output size (default 1600x1200, 960x800 for GIF)"},
    {nullptr, "--scale", "N", true, Sets::scale, "N times 320x240 (N times 320x200 with --no-aspect)"},
    {nullptr, "--no-aspect", nullptr, true, Sets::no_aspect, "square pixels, no 4:3 correction (default size 320x200)"},
    {nullptr, "--fit", nullptr, true, Sets::fit, "the largest 4:3 picture (16:10 with --no-aspect) within\n"
                                                  "the size, centred on black, instead of filling it"},
    {"-r", "--rate", "R", true, Sets::rate,
     "frames per second: 70 (default), 29.97, 30000/1001...;\n"
     "each frame is the show's frame on screen at its instant;\n"
     "for GIF 25 by default and at most 50"},
    {nullptr, "--crf", "N", true, Sets::crf, "H.264 and VP9 quality, 0 best to 51 (VP9: 63) smallest;\n"
                                             "default 18 for H.264, 20 for VP9"},
    {nullptr, "--lossless", nullptr, true, Sets::lossless, "exact frames in H.264 or VP9 too (RGB; plays in ffmpeg,\n"
                                                           "mpv and VLC, not in browsers)"},
    {"-ss", "--start", "T", false, Sets::start, "start at show time T: seconds (12.5), MM:SS, HH:MM:SS,\n"
                                                "or with units: 90s, 1500ms, 1m30s, 1h2m"},
    {"-to", "--end", "T", false, Sets::end, "stop before show time T"},
    {"-t", "--duration", "T", false, Sets::duration, "capture T of show time"},
    {nullptr, "--frames", "N", false, Sets::frames, "capture N output frames (instead of --end, --duration)"},
    {"-y", "--force", nullptr, false, Sets::force, "replace an existing output (its mode is kept); a\n"
                                                   "symbolic link is replaced by the new file and what it\n"
                                                   "points to is left alone; a PNG series replaces all of\n"
                                                   "an earlier one, once complete. Without it, a PNG series\n"
                                                   "is refused if any name its pattern can make exists"},
    {"-q", "--quiet", nullptr, false, Sets::quiet, "no progress bar and no summary line"},
    {"-h", "--help", nullptr, false, Sets::help, "this text"},
    {nullptr, "--version", nullptr, false, Sets::version, "the program version"},
};

const OptionEntry* find_option(const std::string& name) {
    for (const OptionEntry& e : OPTIONS)
        if (name == e.long_name || (e.short_name != nullptr && name == e.short_name)) return &e;
    return nullptr;
}

// The output types by extension (lower case).
struct ExtensionEntry {
    const char* extension;
    OutputKind kind;
    VideoFormat format;
};

const ExtensionEntry EXTENSIONS[] = {
    {"rgb", OutputKind::raw_file, VideoFormat::mp4},      {"png", OutputKind::png_sequence, VideoFormat::mp4},
    {"mp4", OutputKind::video, VideoFormat::mp4},         {"mov", OutputKind::video, VideoFormat::mov},
    {"webm", OutputKind::video, VideoFormat::webm},       {"mkv", OutputKind::video, VideoFormat::mkv},
    {"avi", OutputKind::video, VideoFormat::avi},         {"gif", OutputKind::video, VideoFormat::gif},
};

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
    std::optional<std::int64_t> end_us, duration_us, frames;
    std::vector<std::string> video_only;  // options given that raw output ignores
};

// Stores one option's value; name is the spelling used, for messages.
void apply(const OptionEntry& e, const std::string& name, const std::string& v, Options& o, Given& g) {
    auto bad = [&](const char* what) { return UsageError("invalid value '" + v + "' for " + name + ": " + what); };
    if (e.video_only) g.video_only.push_back(name);
    switch (e.sets) {
    case Sets::help:
        o.help = true;
        break;
    case Sets::version:
        o.version = true;
        break;
    case Sets::quiet:
        o.quiet = true;
        break;
    case Sets::force:
        o.force = true;
        break;
    case Sets::no_aspect:
        g.no_aspect = true;
        break;
    case Sets::fit:
        g.fit = true;
        break;
    case Sets::lossless:
        o.lossless = g.lossless = true;
        break;
    case Sets::crf: {
        // The range is the format's, checked once OUTPUT is known.
        auto n = parse_digits(v, 9);
        if (!n) throw bad("expected a whole number (H.264 0 to 51, VP9 0 to 63)");
        g.crf = *n;
        g.crf_text = v;
        break;
    }
    case Sets::frames: {
        auto n = parse_digits(v, 9);
        if (!n || *n < 1) throw bad("expected a whole number of frames from 1");
        g.frames = *n;
        break;
    }
    case Sets::size:
        g.size = parse_size(v);
        if (!g.size) throw bad("expected WIDTHxHEIGHT, each 1..8192, such as 1600x1200");
        break;
    case Sets::scale: {
        auto n = parse_digits(v, 3);
        if (!n || *n < 1 || *n > 25) throw bad("expected a whole number from 1 to 25");
        g.scale = static_cast<int>(*n);
        break;
    }
    case Sets::rate:
        g.rate = parse_rate(v);
        if (!g.rate) throw bad("expected frames per second above 0 and up to 1000, such as 70, 29.97 or 30000/1001");
        break;
    case Sets::start:
    case Sets::end:
    case Sets::duration: {
        auto t = parse_time_us(v);
        if (!t && parse_any_time_us(v)) throw bad("show times go up to 99:59:59.999999, below 100 hours");
        if (!t) throw bad("expected show time as seconds (12.5), MM:SS, HH:MM:SS or with units (90s, 1500ms, 1m30s)");
        if (e.sets == Sets::start)
            o.start_us = *t;
        else if (e.sets == Sets::end)
            g.end_us = *t;
        else
            g.duration_us = *t;
        break;
    }
    }
}

// OUTPUT's kind and format from its name.
void set_output(Options& o, const std::vector<std::string>& outputs) {
    if (outputs.empty()) throw UsageError("no OUTPUT given (see --help)");
    if (outputs.size() > 1) throw UsageError("more than one OUTPUT given: '" + outputs[0] + "' and '" + outputs[1] + "'");
    o.output = outputs[0];
    if (o.output == "-") {
        o.kind = OutputKind::raw_stdout;
        return;
    }
    const std::string ext = extension(o.output);
    const ExtensionEntry* found = nullptr;
    for (const ExtensionEntry& e : EXTENSIONS)
        if (ext == e.extension) found = &e;
    if (found == nullptr) throw UsageError("unknown output type '" + o.output + "': " + TYPES_HINT);
    o.kind = found->kind;
    o.format = found->format;
    if (o.kind == OutputKind::png_sequence) {
        // Without a field, a single picture; a field done wrong is refused.
        auto p = parse_pattern(o.output, o.output.find('%') != std::string::npos);
        if (!p)
            throw UsageError("PNG output needs exactly one frame-number field such as %05d in '" + o.output +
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

// A single picture is the frame at --start; a range of more frames needs a
// series.
void check_single_picture(Options& o) {
    if (o.kind != OutputKind::png_sequence || o.pattern.numbered) return;
    if (o.frames < 0 && o.end_us < 0) o.frames = 1;
    const std::int64_t frames = OutputSchedule(o.start_us, o.end_us, o.rate, o.frames).frames_in_range();
    if (frames > 1)
        throw UsageError("'" + o.output + "' is a single picture but the range holds " + std::to_string(frames) +
                         " frames: name a series with a frame-number field such as %05d, or give one frame");
}

// The largest picture of the show's shape (4:3, or 16:10 without aspect
// correction) within width x height.
std::pair<int, int> fitted(int width, int height, bool no_aspect) {
    const std::int64_t shape_w = no_aspect ? 8 : 4, shape_h = no_aspect ? 5 : 3;
    if (static_cast<std::int64_t>(width) * shape_h >= static_cast<std::int64_t>(height) * shape_w)
        return {static_cast<int>(height * shape_w / shape_h), height};
    return {width, static_cast<int>(width * shape_h / shape_w)};
}

// Size and rate, given or by default; raw output keeps the timeline's own.
void set_size_and_rate(Options& o, const Given& g) {
    const bool raw = o.kind == OutputKind::raw_stdout || o.kind == OutputKind::raw_file;
    if (raw) {
        // Raw output is the timeline itself: native size, one frame per refresh.
        if (!g.video_only.empty()) {
            std::string list;
            for (const std::string& n : g.video_only) list += (list.empty() ? "" : ", ") + n;
            o.notes = "raw frames are always 320x200 at 70 per second; ignoring " + list;
        }
        return;
    }
    const bool video = o.kind == OutputKind::video;
    const bool gif = video && o.format == VideoFormat::gif;
    if (g.size && g.scale != 0) throw UsageError("give either --size or --scale, not both");
    if (g.size) {
        o.width = g.size->first;
        o.height = g.size->second;
    } else if (gif && g.scale == 0) {
        // Blocks of 3x4 pixels: every row and column of the show the same size.
        o.width = g.no_aspect ? 640 : 960;
        o.height = g.no_aspect ? 400 : 800;
    } else {
        // Aspect correction shows the 320x200 picture at 4:3, as 320x240 per unit of scale.
        const int s = g.scale != 0 ? g.scale : g.no_aspect ? 1 : 5;
        o.width = 320 * s;
        o.height = (g.no_aspect ? 200 : 240) * s;
    }
    if (g.fit)
        std::tie(o.picture_width, o.picture_height) = fitted(o.width, o.height, g.no_aspect);
    else
        std::tie(o.picture_width, o.picture_height) = std::pair{o.width, o.height};

    const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    if (lossy_yuv420(o) && (o.width % 2 != 0 || o.height % 2 != 0))
        throw UsageError("size " + size + " for '" + o.output + "': this format needs an even width and height");
    // FFV1 in 16 slices (four across, four down) takes no side under 4.
    const bool ffv1 = video && (o.format == VideoFormat::mkv || o.format == VideoFormat::avi);
    if (ffv1 && (o.width < 4 || o.height < 4))
        throw UsageError("size " + size + " for '" + o.output + "': FFV1 needs a width and height of at least 4");
    if (g.fit && (o.picture_width < 1 || o.picture_height < 1))
        throw UsageError("size " + size + " is too small to fit the picture in");

    o.rate = g.rate ? *g.rate : gif ? Rate{25, 1} : Rate{70, 1};
    // GIF holds each frame's delay in whole hundredths of a second, and
    // players show delays under 2 as 10.
    if (gif && o.rate.num > 50 * o.rate.den)
        throw UsageError("a GIF shows at most 50 frames per second (each frame at least 2 hundredths of a second): "
                         "give -r 50 or less");
}

// --crf and --lossless where they apply: to H.264 and VP9, the formats that
// are lossy otherwise. The others (FFV1, GIF, PNG) hold the exact frames
// whatever is asked, and a note says that both are ignored, as raw output
// notes what it ignores.
void set_quality(Options& o, const Given& g) {
    const bool h264 = o.kind == OutputKind::video && (o.format == VideoFormat::mp4 || o.format == VideoFormat::mov);
    const bool vp9 = o.kind == OutputKind::video && o.format == VideoFormat::webm;
    const bool raw = o.kind == OutputKind::raw_stdout || o.kind == OutputKind::raw_file;
    if (raw || (!g.crf && !g.lossless)) return;  // raw output notes what it ignores
    if (!h264 && !vp9) {
        o.lossless = false;
        o.notes = "'" + o.output + "' is exact already; ignoring " +
                  (g.crf && g.lossless ? "--crf, --lossless" : g.crf ? "--crf" : "--lossless");
        return;
    }
    if (g.crf && g.lossless) throw UsageError("give either --crf or --lossless, not both");
    if (!g.crf) return;
    if (h264 && *g.crf > 51) throw UsageError("--crf " + g.crf_text + ": H.264 takes 0 to 51");
    if (vp9 && *g.crf > 63)
        throw UsageError("invalid value '" + g.crf_text + "' for --crf: expected a whole number from 0 to 63");
    o.crf = static_cast<int>(*g.crf);
}

// "  -s, --size WxH        text", continuation lines under the text.
std::string options_help() {
    constexpr std::size_t TEXT_COLUMN = 24;
    std::string out;
    for (const OptionEntry& e : OPTIONS) {
        std::string line = std::string("  ") + (e.short_name ? std::string(e.short_name) + ", " : "    ") + e.long_name;
        if (e.value_name) line += std::string(" ") + e.value_name;
        line.resize(std::max(TEXT_COLUMN, line.size() + 1), ' ');
        for (const std::string& text : split(e.help, '\n')) {
            out += line + text + "\n";
            line.assign(TEXT_COLUMN, ' ');
        }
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
        apply(*e, name, value, o, g);
        if (o.help || o.version) return o;
    }
    set_output(o, g.outputs);
    set_time_range(o, g);
    set_quality(o, g);
    set_size_and_rate(o, g);
    check_single_picture(o);
    return o;
}

std::string help_text() {
    return R"(Usage: papermoons-capture [options] OUTPUT

Renders the show frame for frame, exactly as its timeline defines it.
OUTPUT decides the format:
  NAME.mp4, NAME.mov    H.264 video (yuv420p, plays everywhere)
  NAME.webm             VP9 video (yuv420p)
  NAME.mkv, NAME.avi    lossless FFV1 video (RGB, decodes to the exact frames)
  NAME.gif              animated GIF, a palette per frame, exact colours
                        (default 960x800, 25 fps)
  PATTERN.png           one PNG per frame; PATTERN holds one %d or %0Nd field,
                        frames are numbered from 1 (%% is a percent sign)
  NAME.png              one PNG: the frame at --start
  NAME.rgb, -           raw RGB24 frames, 320x200, 70 per second of show time,
                        into NAME.rgb or onto standard output (not a terminal)
Video goes through the ffmpeg program (Debian package ffmpeg).

Options:
)" + options_help() + R"(  --                    the end of the options: what follows is OUTPUT, even
                        a name that starts with -
A long option's value may also be joined to it: --name=VALUE (--size=640x480).
Raw output ignores size, rate and quality: it is always the timeline's own frames.
FFV1, GIF and PNG output are exact already and ignore --crf and --lossless.

Examples:
  papermoons-capture show.mp4
  papermoons-capture --start 1:30 --end 1:45 clip.webm
  papermoons-capture --no-aspect --scale 3 -r 60 show.mkv
  papermoons-capture -ss 10 -t 5 frames/%05d.png
  papermoons-capture -ss 1m30s still.png
  papermoons-capture -s 1920x1080 --fit --crf 14 show.mp4
  papermoons-capture - | ffplay -f rawvideo -pixel_format rgb24 -video_size 320x200 -framerate 70 -

Exit status: 0 done, 1 failed, 2 bad command line or output refused,
128 + N stopped by signal N (130 SIGINT, 143 SIGTERM, 129 SIGHUP...).
)";
}

bool lossy_yuv420(const Options& o) {
    return o.kind == OutputKind::video && !o.lossless &&
           (o.format == VideoFormat::mp4 || o.format == VideoFormat::mov || o.format == VideoFormat::webm);
}
