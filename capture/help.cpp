#include "capture/help.h"

#include <algorithm>

#include "capture/messages.h"
#include "capture/values.h"

namespace {

// The codec names of the formats that a test picks, each once.
template <class Pick>
std::vector<std::string> codecs_of(Pick pick) {
    std::vector<std::string> names;
    for (const OutputFormat& f : output_formats())
        if (pick(f) && std::find(names.begin(), names.end(), f.codec_name) == names.end())
            names.emplace_back(f.codec_name);
    return names;
}

}  // namespace

// "a, b or c"
std::string listed(const std::vector<std::string>& items, const char* last_joint) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? last_joint : ", ") + items[i];
    return text;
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

// The first format whose size and rate can be chosen: the defaults that
// --help gives first.
const OutputFormat& first_scaled() {
    for (const OutputFormat& f : output_formats())
        if (!f.fixed) return f;
    return output_formats()[0];
}

std::string size_text(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

namespace {

// "  -s, --size WxH        text", continuation lines under the text.
constexpr std::size_t TEXT_COLUMN = 24;

// name, padded to the text column, before each line of text.
}  // namespace

std::string help_entry(std::string name, const std::string& text) {
    std::string out;
    name.resize(std::max(TEXT_COLUMN, name.size() + 1), ' ');
    for (const std::string& line : split(text, '\n')) {
        out += name + line + "\n";
        name.assign(TEXT_COLUMN, ' ');
    }
    return out;
}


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

namespace {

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

std::string usage_text(const std::string& options_help) {
    const std::vector<std::string> exact =
        codecs_of([](const OutputFormat& f) { return !f.fixed && exact_already(f); });
    return R"(Usage: papermoons-capture [options] OUTPUT
       papermoons-capture --verify FILE

Renders the show frame for frame, exactly as its timeline defines it.
OUTPUT decides the format:
)" + formats_help() + R"(Video other than GIF goes through the ffmpeg program (Debian package ffmpeg).

Options:
)" + options_help + R"(  --                    the end of the options: what follows is OUTPUT, even
                        a name that starts with -
A long option's value may also be joined to it: --name=VALUE (--size=640x480).
Raw output ignores size, rate and quality: it is always the timeline's own frames.
)" + listed(exact, " and ") + R"( output are exact already and ignore --crf and --lossless.

Examples:
  papermoons-capture --native show.mkv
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

std::string verify_help() {
    return "      --verify FILE     whether FILE (a video, GIF, APNG, PNG, or a PNG\n"
           "                        series by its pattern, at 70 a second) holds the\n"
           "                        show's exact frames: says which part of the show at\n"
           "                        which rate and size, or where it first differs and\n"
           "                        by how much (for a lossy file its PSNR, and whether\n"
           "                        the default settings give that); status 0 exact,\n"
           "                        1 differs, 2 unreadable\n";
}
