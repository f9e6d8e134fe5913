/*
 * Builds palettes in memory and loads them whole into the DAC. The fades keep a working copy, move
 * each component by at most one per step and upload it again. Uploading moves no time, so new
 * colours show only once a wait passes a refresh.
 */
#include "video/palette.h"

#include <cstring>

#include "video/dac.h"
#include "video/timing.h"

namespace {

void read_back(Palette& p) {
    for (int i = 0; i < 256; ++i) {
        // Also returns the component to red, which the three reads below rely on.
        dac_set_read_index(static_cast<std::uint8_t>(i));
        p.red[i] = dac_read();
        p.green[i] = dac_read();
        p.blue[i] = dac_read();
    }
}

// One fade step is paced as: upload, 50 ms, then the next retrace.
void show_fade_step(const Palette& p) {
    // Starting on a refresh, 50 ms is 3500 units and passes three frames; the retrace wait lands
    // on the fourth, so a step lasts 4000 units.
    upload_palette(p);
    wait_ms(50);
    wait_retrace();
}

std::uint8_t* plane(Palette& p, int c) { return c == 0 ? p.red : c == 1 ? p.green : p.blue; }

void clear_palette(Palette& p) { std::memset(&p, 0, sizeof p); }

}  // namespace

void upload_palette(const Palette& p) {
    dac_set_write_index(0);
    for (int i = 0; i < 256; ++i) {
        dac_write(p.red[i]);
        dac_write(p.green[i]);
        dac_write(p.blue[i]);
    }
}

void set_black_palette() {
    Palette p;
    clear_palette(p);
    upload_palette(p);
}

void fade_out() {
    Palette work;
    read_back(work);
    // Entry 255 alone ends the loop: from (63, 63, 0) it takes 63 steps. The zero test below keeps
    // an unsigned byte from wrapping to 255.
    while (work.red[255] != 0 || work.green[255] != 0 || work.blue[255] != 0) {
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c)
                if (plane(work, c)[i] != 0) --plane(work, c)[i];
        show_fade_step(work);
    }
}

void fade_in(std::int16_t kind) {
    Palette work, target;
    clear_palette(work);
    if (kind == FADE_FIRE)
        build_fire_ramp(target);
    else if (kind == FADE_BLUE)
        build_blue_ramp(target);
    else
        return;
    // Both ramps peak at 63 and entry 255 reaches that peak, so after 63 steps every entry matches
    // the target.
    while (!(work.red[255] >= target.red[255] && work.green[255] >= target.green[255] &&
             work.blue[255] >= target.blue[255])) {
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c)
                if (plane(work, c)[i] < plane(target, c)[i]) ++plane(work, c)[i];
        show_fade_step(work);
    }
}

void build_fire_ramp(Palette& p) {
    for (int i = 0; i < 256; ++i) {
        if (i < 64) {
            p.red[i] = static_cast<std::uint8_t>(i);
            p.green[i] = 0;
            p.blue[i] = 0;
        } else if (i < 128) {
            p.red[i] = 63;
            p.green[i] = static_cast<std::uint8_t>(i - 64);
            p.blue[i] = 0;
        } else {
            p.red[i] = 63;
            p.green[i] = 63;
            // Falls from 31 at entry 128 to 0 at entry 255.
            p.blue[i] = static_cast<std::uint8_t>(63 - i / 4);
        }
    }
}

void build_blue_ramp(Palette& p) {
    for (int i = 0; i < 256; ++i) {
        p.red[i] = 0;
        p.green[i] = 0;
        p.blue[i] = static_cast<std::uint8_t>(i / 4);
    }
}

void build_blobs1(Palette& p) {
    for (int i = 0; i < 256; ++i) {
        if (i < 128) {
            p.red[i] = p.green[i] = static_cast<std::uint8_t>(i / 2);
            p.blue[i] = 0;
        } else {
            // 63 - i/2 goes below 0; the stored byte is the value modulo 256.
            p.red[i] = p.green[i] = static_cast<std::uint8_t>(63 - i / 2);
            // The DAC keeps the low 6 bits: entry 128 holds 255 and 64, shown as 63 and 0; entry
            // 255 holds 192 and 127, shown as 0 and 63.
            p.blue[i] = static_cast<std::uint8_t>(i / 2);
        }
    }
}

void build_relief1(Palette& p) {
    clear_palette(p);
    for (int i = 128; i < 256; ++i) {
        // After the DAC's mask, i / 2 gives 0..50 for entries 128..229, and i / 4 gives 57..63
        // above them.
        const int v = i < 230 ? i / 2 : i / 4;
        p.red[i] = static_cast<std::uint8_t>(v);
        p.blue[i] = static_cast<std::uint8_t>(v);
    }
}

void build_relief2(Palette& p) {
    clear_palette(p);
    for (int i = 128; i < 256; ++i) p.blue[i] = static_cast<std::uint8_t>(i < 231 ? i / 2 : i / 4);
}

void palette_fire() {
    Palette p;
    build_fire_ramp(p);
    upload_palette(p);
}

void palette_blobs1() {
    Palette p;
    build_blobs1(p);
    upload_palette(p);
}

void palette_relief1() {
    Palette p;
    build_relief1(p);
    upload_palette(p);
}

void palette_relief2() {
    Palette p;
    build_relief2(p);
    upload_palette(p);
}
