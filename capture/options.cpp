/*
 * Turns the command line into a checked Options in two stages. parse_options() looks each option
 * up in a table and runs its setter, which stores a final value in Options and one that depends on
 * other arguments in Given. After the last argument, set_output() finds the format, and the later
 * set_ functions check Given against it. set_quality() has to come before set_size_and_rate(),
 * which reads the lossless choice it settles. Bad input leaves as a UsageError, and the same table
 * supplies the option lines of --help.
 */
#include "capture/options.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "capture/errors.h"
#include "capture/help.h"
#include "capture/messages.h"
#include "capture/values.h"

namespace {

// The command line as given, before defaults and checks that need all of it.
struct Given {
    // Collects every argument that is not an option, so that a surplus one can be named in the
    // refusal.
    std::vector<std::string> outputs;
    std::optional<std::pair<int, int>> size;
    // 0 means that --scale was not given; its setter accepts nothing below 1.
    int scale = 0;
    bool no_aspect = false;
    bool fit = false;
    bool native = false;
    std::optional<Rate> rate;
    // Stays 64 bits wide until set_quality() has compared it with the format's limit.
    std::optional<std::int64_t> crf;
    std::string crf_text;  // as given
    // Records that the option was given, as set_quality() may clear the flag of the same name in
    // Options.
    bool lossless = false;
    // Only says that --encoders was given; the number itself goes straight to Options.
    bool encoders = false;
    // At most one of the three may be set, which set_time_range() enforces.
    std::optional<std::int64_t> end_us, duration_us, frames;
    std::vector<std::string> video_only;  // options given that raw output ignores
};

// An option's value and the spelling it was given under, for messages.
struct Value {
    // Both members refer to strings local to parse_options() and last only for the setter's call,
    // so a setter must copy what it keeps.
    const std::string& name;
    const std::string& text;

    // Returns the error and does not throw it: the caller has to write throw.
    UsageError bad(const std::string& what) const {
        return UsageError("invalid value '" + text + "' for " + name + ": " + what);
    }
    // A show time, or what is wrong with it.
    std::int64_t time_us() const {
        // The second parser is asked only when the first refuses, to tell a time that is readable
        // but too long from text that is no time at all.
        const auto t = parse_time_us(text);
        if (!t && parse_any_time_us(text)) throw bad("show times go up to 99:59:59.999999, below 100 hours");
        if (!t) throw bad("expected show time as seconds (12.5), MM:SS, HH:MM:SS or with units (90s, 1500ms, 1m30s)");
        return *t;
    }
};

// Stores what one option sets, into Options where it is final, into Given
// where it needs the rest of the command line first.
using Setter = void (*)(Options& o, Given& g, const Value& v);

// The table fills these fields by position, so a field added or moved here means changing every
// row.
struct OptionEntry {
    const char* short_name;  // nullptr: long name only
    const char* long_name;
    const char* value_name;  // nullptr: a flag without a value
    bool video_only;         // ignored, with a note, for raw output
    // A plain function pointer, so the table's lambdas cannot capture: whatever a setter needs
    // must come through its three arguments.
    Setter set;
    std::string help;  // one line per '\n', shown in --help
};

// 0..99 as "05", 0..999 as "005".
std::string two_digits(std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }
// two_digits() supplies the other zero: 7 becomes "0" and "07".
std::string three_digits(std::int64_t n) { return (n < 100 ? "0" : "") + two_digits(n); }

// Built at the first call, because several help texts are put together from the format rows. The
// table then lives until the program ends, so pointers to its rows stay valid. The order of the
// rows is the order in --help.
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
             // The limit of 25 gives at most 8000x6000, within the 8192 a side that --size allows.
             const auto n = parse_digits(v.text, 3);
             if (!n || *n < 1 || *n > 25) throw v.bad("expected a whole number from 1 to 25");
             g.scale = static_cast<int>(*n);
         },
         "N times 320x240 (N times 320x200 with --no-aspect)"},
        {nullptr, "--no-aspect", nullptr, true, [](Options&, Given& g, const Value&) { g.no_aspect = true; },
         "square pixels, no 4:3 correction (default size " +
             size_text(first_scaled().square_width, first_scaled().square_height) + ")"},
        {nullptr, "--native", nullptr, true, [](Options&, Given& g, const Value&) { g.native = true; },
         "the show's own 320x200 pixels, tagged to be shown\n"
         "at 4:3 (pixel aspect 5:6; pHYs in PNG); in mkv the\n"
         "exact master to keep"},
        {nullptr, "--fit", nullptr, true, [](Options&, Given& g, const Value&) { g.fit = true; },
         "the largest 4:3 picture (16:10 with --no-aspect) within\n"
         "the size, centred on black, instead of filling it"},
        {"-r", "--rate", "R", true,
         [](Options&, Given& g, const Value& v) {
             // Only the general range is checked here; a format's own limits wait for
             // set_size_and_rate().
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
             // OUTPUT may still follow on the command line, so the message gives the range of each
             // codec and not of one format.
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
             // Stored before the format is known; set_encoders() takes it back where the output is
             // not PNG.
             const auto n = parse_digits(v.text, 1);
             if (!n || *n > 9) throw v.bad("expected a whole number from 0 to 9");
             o.compression = static_cast<int>(*n);
         },
         "PNG: zlib's level, 0 to 9 (smallest), where it makes\n"
         "the file smaller than the fast level; default 9 for\n"
         "one picture, the fast level for a series"},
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
         "them (default: an encoder for each 480,000 pixels of a\n"
         "frame, or for each 6 parts where that is more, 2 to one\n"
         "a core); whatever N, no more than half the available\n"
         "memory holds, at 64 MiB + 170 bytes a pixel each (about\n"
         "390 MB at 1600x1200)"},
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

// Names must match in full: neither a shortened "--forc" nor short options run together as "-qy"
// are found. A null result means unknown.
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
    // A lone "-" has no extension to look up, so it must be caught before the search by extension.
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
    // Counts how many of the three ways to set the end were used; two or more contradict each
    // other.
    if ((end_us ? 1 : 0) + (g.duration_us ? 1 : 0) + (g.frames ? 1 : 0) > 1)
        throw UsageError(g.frames ? "give one of --end, --duration and --frames, not more"
                                  : "give either --end or --duration, not both");
    // Times are in microseconds: --start 10 with --duration 2.5 ends at 10,000,000 + 2,500,000 =
    // 12,500,000. A zero length is refused here, as the check below would blame --end, which the
    // user did not give.
    if (g.duration_us) {
        if (*g.duration_us == 0) throw UsageError("--duration must be longer than 0");
        end_us = o.start_us + *g.duration_us;
    }
    if (end_us) {
        // An end equal to the start is refused too, since the range stops before its end and would
        // be empty.
        if (*end_us <= o.start_us) throw UsageError("--end must be later than --start");
        o.end_us = *end_us;
    }
    // Passed on as a count and not turned into an end time, as the rate is not settled yet.
    if (g.frames) o.frames = *g.frames;
}

// The largest picture of the show's shape (4:3, or 16:10 without aspect
// correction) within width x height.
std::pair<int, int> fitted(int width, int height, bool no_aspect) {
    // 64-bit factors keep the products below from overflowing an int.
    const std::int64_t shape_w = no_aspect ? 8 : 4, shape_h = no_aspect ? 5 : 3;
    // Compares the two shapes by cross-multiplying, without fractions. For 800x400 at 4:3, 2400 >=
    // 1600 means that the height is the limit, and the picture is 533x400, rounded down.
    if (static_cast<std::int64_t>(width) * shape_h >= static_cast<std::int64_t>(height) * shape_w)
        return {static_cast<int>(height * shape_w / shape_h), height};
    // Here the width is the limit: 600x800 at 4:3 gives 600x450. A tiny size can round down to
    // nothing, as 1x1 gives 1x0, which set_size_and_rate() refuses.
    return {width, static_cast<int>(width * shape_h / shape_w)};
}

// Size and rate, given or the format's; a fixed format keeps the timeline's own.
void set_size_and_rate(Options& o, const Given& g) {
    const OutputFormat& f = *o.format;
    // Leaves before any size or rate is set, so Options keeps the values it started with.
    if (f.fixed) {
        if (!g.video_only.empty()) {
            std::string list;
            for (const std::string& n : g.video_only) list += (list.empty() ? "" : ", ") + n;
            // Plain assignment loses no earlier note, because set_quality() writes none for a
            // fixed format.
            o.notes = "raw frames are always 320x200 at 70 per second; ignoring " + list;
        }
        return;
    }
    if (g.size && g.scale != 0) throw UsageError("give either --size or --scale, not both");
    if (g.native) {
        // The show's own frame is the one size it has.
        for (const auto& [given, name] : {std::pair{g.size.has_value(), "--size"}, {g.scale != 0, "--scale"},
                                          {g.fit, "--fit"}, {g.no_aspect, "--no-aspect"}})
            if (given) throw UsageError(std::string("give either --native or ") + name + ", not both");
        o.native = true;
        o.width = 320;
        o.height = 200;
    } else if (g.size) {
        o.width = g.size->first;
        o.height = g.size->second;
    } else if (g.scale != 0) {
        // Aspect correction shows the 320x200 picture at 4:3, as 320x240 per unit of scale.
        o.width = 320 * g.scale;
        // --scale 3 gives 960x720, or 960x600 with --no-aspect.
        o.height = (g.no_aspect ? 200 : 240) * g.scale;
    } else {
        o.width = g.no_aspect ? f.square_width : f.default_width;
        o.height = g.no_aspect ? f.square_height : f.default_height;
    }
    // The picture is the part of the frame that the show fills. 1920x1080 with --fit holds a
    // 1440x1080 picture; without --fit the two sizes are equal.
    if (g.fit)
        std::tie(o.picture_width, o.picture_height) = fitted(o.width, o.height, g.no_aspect);
    else
        std::tie(o.picture_width, o.picture_height) = std::pair{o.width, o.height};

    const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    // 4:2:0 stores colour at half the width and half the height, hence the even sides. The test
    // depends on o.lossless, which set_quality() must have settled by now.
    if (lossy_yuv420(*o.format, o.lossless) && (o.width % 2 != 0 || o.height % 2 != 0))
        throw UsageError("size " + size + " for '" + o.output + "': this format needs an even width and height");
    if (o.width < f.min_side || o.height < f.min_side)
        throw UsageError("size " + size + " for '" + o.output + "': " + f.codec_name +
                         " needs a width and height of at least " + std::to_string(f.min_side));
    if (g.fit && (o.picture_width < 1 || o.picture_height < 1))
        throw UsageError("size " + size + " is too small to fit the picture in");

    o.rate = g.rate ? *g.rate : f.default_rate;
    // "a GIF", "an APNG"
    const std::string named = (std::string("AEIOU").find(f.codec_name[0]) == std::string::npos ? "a " : "an ") +
                              std::string(f.codec_name);
    // A max_rate of 0 means no limit. Multiplying by the denominator keeps the comparison exact:
    // against a limit of 50, 30000/1001 compares 30000 with 50050 and passes.
    if (f.max_rate > 0 && o.rate.num > f.max_rate * o.rate.den) {
        const std::string most = std::to_string(f.max_rate);
        // Names the shortest delay in hundredths where the limit divides 100 evenly, as 50 gives 2
        // hundredths, and in milliseconds otherwise.
        const std::string shortest = 100 % f.max_rate == 0 ? std::to_string(100 / f.max_rate) + " hundredths of a second"
                                                           : std::to_string(1000 / f.max_rate) + " ms";
        throw UsageError(named + " shows at most " + most + " frames per second (each frame at least " + shortest +
                         "): give -r " + most + " or less");
    }
    // A frame's delay is the rate turned upside down, so numerator and denominator must each stay
    // within the limit.
    if (f.max_rate_term > 0 && (o.rate.num > f.max_rate_term || o.rate.den > f.max_rate_term))
        throw UsageError(named + " holds each frame's delay as a fraction of whole numbers up to " +
                         std::to_string(f.max_rate_term) + ", which a rate of " + rate_text(o.rate) +
                         " is not: give one such as 29.97 or 30000/1001");
    // longest_frame counts hundredths of a second, and one frame lasts 100 * den / num of them;
    // both sides are multiplied by num to stay in whole numbers.
    if (f.longest_frame > 0 && 100 * o.rate.den > f.longest_frame * o.rate.num) {
        // The lowest rate suggested in thousandths, rounded up.
        const std::int64_t thousandths = (100 * 1000 + f.longest_frame - 1) / f.longest_frame;
        // If longest_frame is 65535, the message reads 655.35 seconds and suggests 0.002. Rounded
        // down it would suggest 0.001, whose frames of 1000 seconds would be refused again.
        throw UsageError(named + " shows each frame at most " +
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
        // The option's setter has already turned this on; it is cleared so that later steps do not
        // treat an ignored option as chosen.
        o.lossless = false;
        o.notes = "'" + o.output + "' is exact already; ignoring " +
                  (g.crf && g.lossless ? "--crf, --lossless" : g.crf ? "--crf" : "--lossless");
        return;
    }
    // Reached only by formats that can be lossy; for an exact one the pair is no conflict, as both
    // are ignored above.
    if (g.crf && g.lossless) throw UsageError("give either --crf or --lossless, not both");
    if (!g.crf) return;
    // The wording depends on the format. With limits of 51 for H.264 and 63 for VP9, 60 for H.264
    // is told what that codec takes, while 70 for VP9 is called an invalid value.
    if (*g.crf > f.crf_max) {
        // Beyond what any format takes, it is no quality at all.
        if (f.crf_max == largest_crf())
            throw UsageError("invalid value '" + g.crf_text + "' for --crf: expected a whole number from 0 to " +
                             std::to_string(f.crf_max));
        throw UsageError("--crf " + g.crf_text + ": " + f.codec_name + " takes 0 to " + std::to_string(f.crf_max));
    }
    // The limit has been checked, so the narrowing to int loses nothing.
    o.crf = static_cast<int>(*g.crf);
}

// --encoders is for FFV1, the one format encoded in parts; the others say
// that they ignore it.
void set_encoders(Options& o, const Given& g) {
    // A negative compression means none was asked for. Fixed formats are left out because their
    // note already lists the option.
    if (o.compression >= 0 && !o.format->fixed && o.format->codec != Codec::png) {
        // Appends, since set_quality() may have left a note that has to stay.
        o.notes += (o.notes.empty() ? "" : "; ") + std::string("ignoring --compression: only PNG output takes it");
        o.compression = -1;
    }
    // A fixed format has already listed --encoders among the options it ignores, so a second note
    // would repeat it.
    if (!g.encoders || o.format->fixed || o.format->codec == Codec::ffv1) return;
    const std::vector<std::string> parts = names_of([](const OutputFormat& f) { return f.codec == Codec::ffv1; });
    o.notes += (o.notes.empty() ? "" : "; ") + std::string("ignoring --encoders: only ") + listed(parts, " and ") +
               " output is encoded in parts";
    o.encoders = 0;
}

std::string options_help() {
    std::string out;
    for (const OptionEntry& e : option_table()) {
        // Four spaces stand in for a one-letter short name and its comma, so "--scale" lines up
        // under the "--size" of "-s, --size".
        std::string name = std::string("  ") + (e.short_name ? std::string(e.short_name) + ", " : "    ") + e.long_name;
        if (e.value_name) name += std::string(" ") + e.value_name;
        out += help_entry(name, e.help);
    }
    return out;
}

}  // namespace

// Starts at 1 to skip the program's name. On --help or --version the result is incomplete: the
// caller must test those two flags before it uses anything else, as the format is not set.
Options parse_options(int argc, char** argv) {
    Options o;
    Given g;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Everything after "--" is taken as an output, which allows a name that begins with a
        // dash.
        if (arg == "--") {
            for (++i; i < argc; ++i) g.outputs.emplace_back(argv[i]);
            break;
        }
        // "-" stands for standard output and is no option. The test for an empty argument must
        // come before arg[0] is looked at.
        if (arg == "-" || arg.empty() || arg[0] != '-') {
            g.outputs.push_back(arg);
            continue;
        }
        // --name=value for long names; short names take the next argument.
        std::string name = arg;
        // Optional, so that "--rate=" with nothing after it counts as an empty value and does not
        // swallow the next argument.
        std::optional<std::string> inline_value;
        // Splits at the first '=' only, so a value may contain others. A short name is not split:
        // "-r=70" is looked up whole and refused as unknown.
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
            // The next argument is taken whatever it looks like: "--size --fit" hands "--fit" to
            // the setter of --size.
            value = argv[++i];
        }
        // Kept in the spelling that was typed, so the note about ignored options shows the user's
        // own words.
        if (e->video_only) g.video_only.push_back(name);
        // Setters run in the order of the command line, so when an option with a value is repeated
        // the last one counts.
        e->set(o, g, Value{name, value});
        // Leaves at once, so that neither an OUTPUT nor valid arguments further on are needed; a
        // mistake before this point is still refused.
        if (o.help || o.version) return o;
    }
    set_output(o, g.outputs);
    set_time_range(o, g);
    set_quality(o, g);
    set_size_and_rate(o, g);
    // Comes last because it adds to the notes, while the two steps before it assign them and would
    // wipe out what it wrote.
    set_encoders(o, g);
    return o;
}

// --verify has no row in the option table, as main() handles it before parse_options() is called,
// so its lines are added here.
std::string help_text() { return usage_text(options_help() + verify_help()); }
