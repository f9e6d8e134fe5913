// The browser platform. The show runs unchanged inside a Web Worker, where
// blocking is allowed; the worker script (papermoons.js) supplies the three
// imports below: it paces the timeline to the page's clock and posts each
// displayed frame to the page.
#include <cstdint>

#include "show/show.h"
#include "video/dac.h"
#include "video/platform.h"
#include "video/timeline.h"
#include "video/video.h"

// Times and frame numbers cross into JavaScript as doubles: exact far beyond
// the length of the show, and no 64-bit integers at the boundary.
extern "C" {
__attribute__((import_module("env"), import_name("web_set_display"))) void web_set_display(int on);
__attribute__((import_module("env"), import_name("web_show_frames"))) void web_show_frames(
    double first, double count, const std::uint8_t* pixels, const std::uint8_t* dac);
__attribute__((import_module("env"), import_name("web_pace_to"))) void web_pace_to(double t);
}

void i_set_display(bool on) { web_set_display(on ? 1 : 0); }

void i_show_frames(std::int64_t first, std::int64_t count) {
    web_show_frames(static_cast<double>(first), static_cast<double>(count), screen->pixels, &dac_colours()[0][0]);
}

void i_pace_to(TimelineUnits time_units) { web_pace_to(static_cast<double>(time_units)); }

// One run of the show; the worker calls it once per module instance.
extern "C" __attribute__((export_name("web_run_show"))) void web_run_show() { show_main(); }
