/*
 * Composes full-screen text pages in backbuffer and runs each through smoothing, copy, fade in,
 * hold and fade out. Lines add to what backbuffer already holds, so it must be zero before
 * compose_page; show_page zeroes it again and ends with a fade out, ready for the next page.
 */
#include "text/pages.h"

#include "text/text.h"
#include "video/palette.h"
#include "video/timing.h"
#include "video/video.h"

namespace {

constexpr PageLine opening_page1[] = {
    {"VORNEK", 80, 25}, {"PRESENTS", 55, 65}, {"A 64KB", 80, 105}, {"INTRO", 90, 145}};
constexpr PageLine opening_page2[] = {
    {"WELL", 100, 25}, {"ACTUALLY", 55, 65}, {"IT'S JUST", 45, 105}, {"34KB", 100, 145}};
constexpr PageLine opening_page3[] = {
    {"FOR", 115, 20}, {"BYTEWINTER", 35, 60}, {"XV", 125, 100}, {"CALLED", 80, 140}};

constexpr PageLine closing_page1[] = {
    {"HOPE", 100, 25}, {"YOU", 110, 65}, {"ENJOYED", 70, 105}, {"WATCHING", 60, 145}};
constexpr PageLine closing_page2[] = {{"THIS", 100, 35}, {"LITTLE", 80, 75}, {"INTRO", 90, 115}};

}  // namespace

const Page opening_pages[3] = {opening_page1, opening_page2, opening_page3};
const Page closing_pages[2] = {closing_page1, closing_page2};

void compose_page(Page page) {
    for (const PageLine& line : page) scatter_line(line.text, line.x, line.y, 3, 3, backbuffer);
}

void show_page() {
    smooth_buffer(backbuffer, 2);
    // The DAC is still black: the page reaches the screen unseen.
    copy_words(screen, backbuffer, 32000);
    // Cleared once the copy is on screen, so the next page does not mix with this one.
    fill_buffer(backbuffer, 0);
    fade_in(FADE_FIRE);
    wait_ms(1500);
    fade_out();
}

void closing_scene() {
    // The first show_page copies to the screen before its fade in, so the palette has to be dark
    // by then.
    fade_out();
    fill_buffer(backbuffer, 0);
    for (const Page& page : closing_pages) {
        compose_page(page);
        show_page();
    }
}
