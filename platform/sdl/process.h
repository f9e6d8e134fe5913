// How the player process ends whatever happens around it: SIGINT and
// SIGTERM (also while the display is frozen) and a display that goes away.
// Closed standard descriptors are filled by platform/posix.
#pragma once

// SIGINT and SIGTERM raise a flag that the main loop reads; if the process
// has not ended half a second after the first one (the main thread is stuck
// in a call to a frozen display), it ends at once with the same status.
void install_signal_handlers();

// The signal received (SIGINT, SIGTERM), 0 while none.
int received_signal();

// On X11: a broken connection or an error from the server (the window
// destroyed by another client, for example) ends the process with one line,
// "lost the display", and status 1, instead of Xlib's exit from under the
// running show. Call once the video driver is up.
void watch_the_display(const char* video_driver);
