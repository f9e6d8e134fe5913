/*
 * Turns the argument list into an Options value, or into an exit status when the program should
 * not go on. Arguments are taken from left to right, and the first mistake, help or version
 * request ends the reading at once. The screensaver's environment variable is looked at only after
 * the loop, when it is known whether a window was given explicitly.
 */
#include "platform/sdl/arguments.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/desktop/controls.h"
#include "platform/sdl/show_thread.h"
#include "show/version.h"
#include "video/timeline.h"

namespace {

constexpr const char* HELP =
    "Usage: papermoons [--fullscreen | --compo] [--loop] [--start T] [--display N]\n"
    "       papermoons --root | --window-id ID\n"
    "Plays Paper Moons, a self-running VGA intro, in a window.\n"
    "  --fullscreen    start in fullscreen\n"
    "  --loop          play the show again and again, until closed\n"
    "  --start T       start at show time T: seconds (12.5), MM:SS, HH:MM:SS,\n"
    "                  or with units: 90s, 1500ms, 1m30s\n"
    "  --compo         for presenting: fullscreen on black until Space or Enter,\n"
    "                  the show once, then black until Esc or Q\n"
    "  --display N     open on display N (1 is the first), also for fullscreen\n"
    "  --root          as a screensaver: draw into the window named by\n"
    "                  XSCREENSAVER_WINDOW, or else the root window, and loop\n"
    "  --window-id ID  draw into the X window ID (decimal, or hexadecimal after 0x)\n"
    "                  and loop\n"
    "  --help, --version  this help; the version and licence\n"
    "Options may also begin with one dash (-root, -window-id ID).\n"
    "Keys: Space or K pause and resume; Left and Right go back and on 5 seconds,\n"
    "J and L 10 seconds; Home the start, End the closing page, 0 to 9 that tenth\n"
    "of the show; moving the mouse shows the timeline bar, a click or drag on it\n"
    "seeks. Alt+Enter or F11 fullscreen on and off; Esc leaves fullscreen or\n"
    "closes the window; Q closes it. As a screensaver no key does anything.\n"
    "Exit status: 0 the show ended or was closed, 1 no display or lost it,\n"
    "2 bad command line, 130 SIGINT, 143 SIGTERM. More in man papermoons.\n";

constexpr const char* VERSION =
    "papermoons " PM_VERSION "\n" PM_COPYRIGHT_LINES;

// Writes a text to standard output; the exit status.
int print(const char* text) {
    const std::size_t size = std::strlen(text);
    // Writing without stdio's buffer makes a failure known here, in time for the exit status; a
    // partial write counts as a failure too.
    if (write(STDOUT_FILENO, text, size) == static_cast<ssize_t>(size)) return 0;
    std::fprintf(stderr, "papermoons: cannot write to %s\n", "standard output");
    return 1;
}

// One line about a bad command line, with the argument's control
// characters escaped; status 2.
int usage_error(const char* what, const char* argument) {
    std::fprintf(stderr, "papermoons: %s '", what);
    // Read as unsigned, bytes from 0x80 up are not negative and so not taken for control
    // characters: UTF-8 text passes unchanged, while an escape character prints as \x1b.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(argument); *c != 0; ++c)
        std::fprintf(stderr, *c < 0x20 || *c == 0x7f ? "\\x%02x" : "%c", *c);
    std::fprintf(stderr, "' (%s --help lists the options)\n", "papermoons");
    return 2;
}

// An X window ID as X programs write it: decimal, or hexadecimal after 0x;
// 0 for anything else. IDs have 29 bits.
unsigned long parse_window_id(const char* text) {
    // For a lone "0" the second character is the terminator, which does not match, so it is read
    // as decimal.
    const bool hex = text[0] == '0' && (text[1] | 0x20) == 'x';
    const unsigned long base = hex ? 16 : 10;
    const char* c = hex ? text + 2 : text;
    unsigned long id = 0;
    do {
        const char lower = static_cast<char>(*c | 0x20);  // digits keep their codes
        // 16 is a digit in neither base, so the test below refuses other characters, including the
        // terminator of an empty text or a bare "0x". A letter in a decimal number is at least 10
        // and is refused the same way.
        const unsigned long digit = *c >= '0' && *c <= '9'        ? static_cast<unsigned long>(*c - '0')
                                    : lower >= 'a' && lower <= 'f' ? static_cast<unsigned long>(lower - 'a' + 10)
                                                                   : 16;
        if (digit >= base) return 0;
        id = id * base + digit;
        // 0x1fffffff is the largest ID accepted; 0x20000000 gives 0.
        if (id >= 1ul << 29) return 0;
    } while (*++c != '\0');
    return id;
}

}  // namespace

int parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Drops one of two leading dashes, so "--loop" and "-loop" both compare as "-loop". A word
        // without a dash matches no name and ends in the last branch.
        const char* name = arg[0] == '-' && arg[1] == '-' ? arg + 1 : arg;
        const char* value = nullptr;
        if (std::strcmp(name, "-help") == 0) return print(HELP);
        if (std::strcmp(name, "-version") == 0) return print(VERSION);
        if (std::strcmp(name, "-fullscreen") == 0) {
            options.fullscreen = true;
        } else if (std::strcmp(name, "-loop") == 0) {
            options.loop = true;
        } else if (std::strcmp(name, "-root") == 0) {
            options.adopt = true;
        } else if (std::strcmp(name, "-compo") == 0) {
            options.compo = true;
        } else if (std::strcmp(name, "-start") == 0) {
            // argv ends with a null pointer, so an option that comes last finds null here instead
            // of a value. Whatever follows is taken as the value, even if it begins with a dash.
            value = argv[++i];
            if (value == nullptr) return usage_error("no show time after", arg);
            const auto us = parse_show_time(value);
            if (!us) return usage_error("not a show time:", value);
            // Counts frames from 0, so SHOW_FRAMES itself is already past the end. Multiplying
            // before dividing keeps the fraction of a second: 12.5 s counts as 12.5 seconds' worth
            // of frames, not 12.
            if (*us * TIMELINE_FRAMES_PER_SECOND / 1000000 >= SHOW_FRAMES)
                return usage_error("the show is over by then:", value);
            options.start_frame = frame_at_time(*us);
        } else if (std::strcmp(name, "-display") == 0) {
            value = argv[++i];
            if (value == nullptr) return usage_error("no display number after", arg);
            char* end = nullptr;
            const long n = std::strtol(value, &end, 10);
            // strtol alone would take leading spaces, a sign or nothing at all; the first
            // character must therefore be 1 to 9, which also refuses "0" and "02". The end check
            // refuses "2x", and a number too large for long comes back as LONG_MAX, above 99.
            // Whether the display exists is checked once SDL is running.
            if (*value < '1' || *value > '9' || *end != '\0' || n > 99) return usage_error("not a display number:", value);
            options.display = static_cast<int>(n);
        } else if (std::strcmp(name, "-window-id") == 0) {
            value = argv[++i];
            if (value == nullptr) return usage_error("no window ID after", arg);
            options.window_id = parse_window_id(value);
            // 0 means the root window in Options, so a bad ID has to stop here or the show would
            // be drawn there.
            if (options.window_id == 0) return usage_error("not a window ID:", value);
            options.adopt = true;
        } else {
            return usage_error(arg[0] == '-' ? "unknown option" : "unexpected argument", arg);
        }
    }
    // Like every screensaver, --root draws into the window the screensaver
    // names, where it names one.
    const char* named = std::getenv("XSCREENSAVER_WINDOW");
    // An ID from --window-id wins, wherever it stands among the options. With the variable unset
    // or empty the ID stays 0, and main looks up the root window.
    if (options.adopt && options.window_id == 0 && named != nullptr && *named != '\0') {
        options.window_id = parse_window_id(named);
        if (options.window_id == 0) return usage_error("XSCREENSAVER_WINDOW is not a window ID:", named);
    }
    // 0 would not do for going on: it is the exit status after help or version.
    return -1;
}
