// The show driver's sequence, checked against recording scenes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/virtual/virtual.h"
#include "scenes/scenes.h"
#include "text/pages.h"
#include "video/dac.h"
#include "video/palette.h"
#include "video/video.h"

namespace {
std::vector<std::string> events;

bool dac_all_black() {
    for (const auto& e : dac_colours())
        if (e[0] | e[1] | e[2]) return false;
    return true;
}

bool backbuffer_all_zero() {
    for (std::uint8_t p : backbuffer->pixels)
        if (p != 0) return false;
    return true;
}

void record(const std::string& name) {
    events.push_back(name);
    // Every scene finds the three buffers allocated.
    if (backbuffer == nullptr || textstrip == nullptr || picture == nullptr) events.push_back("buffers missing");
}
}  // namespace

void opening_scene() {
    record("opening_scene");
    if (!dac_all_black()) events.push_back("dac not black");
    if (!backbuffer_all_zero()) events.push_back("backbuffer not clear");
    // Leave something behind, as a real scene does.
    palette_fire();
    fill_buffer(backbuffer, 7);
}
void relief_scene(std::int16_t variant) { record("relief_scene(" + std::to_string(variant) + ")"); }
void blob_scene(std::int16_t variant) { record("blob_scene(" + std::to_string(variant) + ")"); }
void lens_scene() { record("lens_scene"); }
void ring_scene() { record("ring_scene"); }
void closing_scene() { record("closing_scene"); }

TEST(ShowDriver, PlaysTheSlotsInOrderBetweenTheModeSwitches) {
    virtual_set_display_sink([](bool on) {
        events.push_back(on ? "display on" : "display off");
        if (!on && backbuffer != nullptr) events.push_back("buffers still held");
    });
    const std::vector<std::string> expected = {
        "display on",      "opening_scene", "relief_scene(1)", "blob_scene(1)", "lens_scene",
        "ring_scene",      "blob_scene(2)", "relief_scene(2)", "closing_scene", "display off"};
    // The second run starts on a DAC and buffers that the first one left dirty.
    for (int run = 0; run < 2; ++run) {
        events.clear();
        run_virtual_show();
        EXPECT_EQ(events, expected) << "run " << run;
    }
    virtual_set_display_sink(nullptr);
    EXPECT_EQ(backbuffer, nullptr);
    EXPECT_EQ(textstrip, nullptr);
    EXPECT_EQ(picture, nullptr);
}
