// The timed scenes, one source file each. closing_scene lives with the text
// pages (text/pages.h).
#pragma once

#include <cstdint>

void opening_scene();
void relief_scene(std::int16_t variant);
void blob_scene(std::int16_t variant);
void lens_scene();
void ring_scene();
