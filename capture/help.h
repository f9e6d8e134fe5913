// The sentences of --help and of the refusals that are made from the format
// rows (capture/formats.cpp), so that a new row is described without a word
// written for it here.
#pragma once

#include <string>
#include <vector>

#include "capture/formats.h"

// "a, b or c" with last_joint " or ".
std::string listed(const std::vector<std::string>& items, const char* last_joint);

// The names of the formats that a test picks, as ".mp4".
template <class Pick>
std::vector<std::string> names_of(Pick pick) {
    std::vector<std::string> names;
    for (const OutputFormat& f : output_formats())
        if (pick(f)) names.push_back(format_name(f));
    return names;
}

// What an unknown output type is told to use: the video formats, H.264 and
// FFV1 first and the others in the table's order, then the series and the
// raw frames.
std::string types_hint();
// Formats that are exact whatever is asked: no --crf and no --lossless.
bool exact_already(const OutputFormat& f);
// One format of each codec that takes --crf, in the table's order.
std::vector<const OutputFormat*> crf_codecs();
// The largest --crf any format takes.
int largest_crf();
// The first format whose size and rate can be chosen: the defaults that
// --help gives first.
const OutputFormat& first_scaled();
// "320x200".
std::string size_text(int width, int height);

// "1600x1200, 960x800 for GIF": the usual default size, then each codec's own.
std::string size_defaults();
// "for GIF 25 by default and at most 50": the codecs of another default or a
// highest rate.
std::string rate_exceptions();
// "H.264 and VP9 quality, 0 best to 51 (VP9: 63) smallest;\ndefault 18 for H.264, 20 for VP9"
std::string crf_help();

// "  -s, --size WxH        text": name, padded to the text column, before
// each line of text, continuation lines under the text.
std::string help_entry(std::string name, const std::string& text);
// The whole of --help around the options' entries.
std::string usage_text(const std::string& options_help);
// --verify's lines among the options.
std::string verify_help();
