// The fixture of every test that touches the show's state: the three
// buffers, the screen, the colour table, the timeline, the random generator
// and the headless platform's sinks. Each test starts as the show does
// (cleared screen, show_reset) and leaves the buffers released, so no test
// depends on what another left behind, whatever the order they run in.
#pragma once

#include <gtest/gtest.h>

#include "platform/virtual/virtual.h"
#include "show/show.h"
#include "video/video.h"

class FreshShow : public ::testing::Test {
protected:
    void SetUp() override {
        virtual_set_frame_sink(nullptr);
        virtual_set_display_sink(nullptr);
        fill_buffer(screen, 0);
        show_reset();
    }

    void TearDown() override {
        virtual_set_frame_sink(nullptr);
        virtual_set_display_sink(nullptr);
        release_buffers();
    }
};

// The same for a test with parameters.
template <class Param>
class FreshShowWithParam : public FreshShow, public ::testing::WithParamInterface<Param> {};
