// Palettes, fades and the scene palettes.
#pragma once

#include <cstdint>

// 256 entries in three planes: all reds, then all greens, then all blues.
// Values are intensities 0..63; a stored byte reaches the DAC as its low 6 bits.
struct Palette {
    std::uint8_t red[256];
    std::uint8_t green[256];
    std::uint8_t blue[256];
};

constexpr std::int16_t FADE_FIRE = 1;
constexpr std::int16_t FADE_BLUE = 2;

void upload_palette(const Palette& p);
void set_black_palette();

// Fades whatever the DAC holds towards black, one step per 50 ms + retrace,
// until entry 255 is black. Returns at once on a black entry 255.
void fade_out();

// Fades from black up to the fire ramp (FADE_FIRE) or the blue ramp
// (FADE_BLUE). Any other kind does nothing.
void fade_in(std::int16_t kind);

// Ramp builders (no upload); the scene palettes below upload theirs at once.
void build_fire_ramp(Palette& p);
void build_blue_ramp(Palette& p);
void build_blobs1(Palette& p);
void build_relief1(Palette& p);
void build_relief2(Palette& p);

void palette_fire();
void palette_blobs1();
void palette_relief1();
void palette_relief2();
