// The browser platform. The show runs unchanged inside a Web Worker; the
// worker script (papermoons.js) supplies the three imports below. Built with
// Asyncify, the show's waits return to the browser: web_show_frames and
// web_pace_to may set the show's call stack aside, and the worker carries
// on from there when the time has come, so no wait ever spins.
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

// Where the call stack is kept while the show waits: Asyncify's pair of
// pointers (the next byte to use, the end), then the room itself.
namespace {
struct AsyncStack {
    std::uint8_t* next;
    std::uint8_t* end;
    alignas(8) std::uint8_t room[16384];
};
AsyncStack async_stack;
}  // namespace

// The stack's place, emptied, for the worker to hand to asyncify_start_unwind.
extern "C" __attribute__((export_name("web_async_stack"))) AsyncStack* web_async_stack() {
    async_stack.next = async_stack.room;
    async_stack.end = async_stack.room + sizeof async_stack.room;
    return &async_stack;
}

// One run of the show; the worker calls it once per module instance.
extern "C" __attribute__((export_name("web_run_show"))) void web_run_show() { show_main(); }
