// How the player process ends whatever happens around it: SIGINT and
// SIGTERM (also while the display is frozen) and a display that goes away.
// Closed standard descriptors are filled by platform/posix.
#pragma once

struct SDL_Window;

// SIGINT and SIGTERM raise a flag that the main loop reads; if the process
// has not ended half a second after the first one (the main thread is stuck
// in a call to a frozen display), it ends at once with the same status.
void install_signal_handlers();

// The signal received (SIGINT, SIGTERM), 0 while none.
int received_signal();

// From now on a stop by SIGINT or SIGTERM ends the process by that signal
// itself, as a screensaver's host expects of the programs it runs, instead
// of with status 128 + N.
void end_by_the_signal_itself();

// Ends the process at once after a stop by sig, as set above.
[[noreturn]] void end_on_signal(int sig);

// On X11: a broken connection or an error from the server (the window
// destroyed by another client, for example) ends the process with one line,
// "lost the display", and status 1, instead of Xlib's exit from under the
// running show. Call once the video driver is up.
void watch_the_display(const char* video_driver);

// Drawing into a window that another program made (a screensaver's, or the
// root window), on X11 only.
// The root window of the display SDL opened; 0 if there is none.
unsigned long x11_root_window();

// While on, an X error is only counted, not the end of the player: SDL
// adopting a window ID that names no window meets errors, not a failure.
void note_x_errors(bool on);
int x_errors_noted();

// Asks for the size changes and exposures of a window that SDL adopted
// (SDL_CreateWindowFrom), which SDL only asks for in windows it made.
void x11_follow_window(SDL_Window* window);

// The descriptor of the X connection that SDL reads window's events from;
// -1 when the window is not on X11.
int x11_connection(SDL_Window* window);
