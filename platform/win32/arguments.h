// The command lines of papermoons.exe and papermoons.scr, read without the
// Windows API so that the tests read them the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class PlayerAction { play, help, version, bad };

struct PlayerCommand {
    PlayerAction action = PlayerAction::play;
    bool fullscreen = false;
    bool loop = false;
    bool compo = false;
    int display = 0;  // the monitor from 1, 0 for the primary one
    std::int64_t start_frame = 1;
    std::string bad_argument;  // the argument not understood, for bad
    std::string problem;       // what is wrong with it
};

// The player's arguments, without the program name: --fullscreen, --loop,
// --compo, --start T (a show time as the capture tool writes it, within
// the show), --display N (1 to 99), --help and --version. The first --help
// or --version wins over the rest.
PlayerCommand parse_player_arguments(const std::vector<std::string>& args);

// How Windows starts a screensaver: /s to run it, /p HWND to run it in the
// preview window HWND, /c (or /c:HWND, or no argument) for its settings,
// /a HWND for a password (Windows 95 only). The letter is taken in either
// case, after / or -, and a window number after a colon or as the next
// argument.
enum class SaverMode { settings, run, preview, password, bad };

struct SaverCommand {
    SaverMode mode = SaverMode::settings;
    std::uintptr_t window = 0;  // the window given with /p, /c or /a, or 0
    std::string bad_argument;
};

SaverCommand parse_saver_arguments(const std::vector<std::string>& args);
