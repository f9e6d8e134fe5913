// The show driver's sequence, checked against recording scenes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/virtual/virtual.h"
#include "scenes/scenes.h"
#include "text/pages.h"
#include "show/show.h"
#include "tests/buffer_support.h"
#include "video/dac.h"
#include "video/palette.h"
#include "video/random.h"
#include "video/timeline.h"
#include "video/video.h"

namespace {
std::vector<std::string> events;

void record(const std::string& name) {
    events.push_back(name);
    // Every scene finds the three buffers allocated.
    if (backbuffer == nullptr || textstrip == nullptr || picture == nullptr) events.push_back("buffers missing");
}
}  // namespace

void opening_scene() {
    record("opening_scene");
    if (!dac_black()) events.push_back("dac not black");
    if (!all_zero(*backbuffer)) events.push_back("backbuffer not clear");
    // Leave something behind, as a real scene does.
    palette_fire();
    fill_buffer(backbuffer, 7);
}
void relief_scene(std::int16_t variant) { record("relief_scene(" + std::to_string(variant) + ")"); }
void blob_scene(std::int16_t variant) { record("blob_scene(" + std::to_string(variant) + ")"); }
// Set to make the lens slot throw, as a platform function does to abandon the show.
bool abandon_in_lens = false;
struct Abandoned {};

void lens_scene() {
    record("lens_scene");
    if (abandon_in_lens) throw Abandoned{};
}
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

TEST(ShowDriver, AnAbandonedShowReleasesItsBuffersAndTheNextRunStartsAfresh) {
    std::vector<std::string> display;
    virtual_set_display_sink([&](bool on) { display.push_back(on ? "on" : "off"); });
    events.clear();
    abandon_in_lens = true;
    EXPECT_THROW(run_virtual_show(), Abandoned);
    abandon_in_lens = false;
    const std::vector<std::string> until_lens = {"opening_scene", "relief_scene(1)", "blob_scene(1)", "lens_scene"};
    EXPECT_EQ(events, until_lens);
    EXPECT_EQ(display, std::vector<std::string>{"on"}) << "an abandoned show does not switch the display off";
    EXPECT_EQ(backbuffer, nullptr);
    EXPECT_EQ(textstrip, nullptr);
    EXPECT_EQ(picture, nullptr);

    // The opening slot checks the DAC is black and the back buffer clear again.
    events.clear();
    display.clear();
    run_virtual_show();
    const std::vector<std::string> expected = {"opening_scene", "relief_scene(1)", "blob_scene(1)", "lens_scene",
                                               "ring_scene",    "blob_scene(2)",   "relief_scene(2)", "closing_scene"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(display, (std::vector<std::string>{"on", "off"}));
    virtual_set_display_sink(nullptr);
}

TEST(ShowReset, BringsBackTimeZeroTheFirstDrawABlackDacAndClearBuffers) {
    timeline_advance(12345);
    for (int i = 0; i < 5; ++i) random15();
    dac_set_write_index(200);
    for (int i = 0; i < 6; ++i) dac_write(40);
    allocate_buffers();
    backbuffer->pixels[100] = 9;
    textstrip->pixels[7] = 9;
    picture->pixels[63999] = 9;

    show_reset();
    EXPECT_EQ(timeline_now(), 0);
    // From state 1: 1 * 22695477 + 1 = 22695478, whose bits 16..30 are 346.
    EXPECT_EQ(random15(), 346);
    EXPECT_TRUE(dac_black());
    // The write index is back at entry 0, red.
    dac_write(5);
    EXPECT_EQ(dac_colours()[0][0], 5);
    EXPECT_EQ(dac_colours()[200][0], 0);
    ASSERT_NE(backbuffer, nullptr);
    ASSERT_NE(textstrip, nullptr);
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(all_zero(*backbuffer));
    EXPECT_TRUE(all_zero(*textstrip));
    EXPECT_TRUE(all_zero(*picture));
    release_buffers();
}
