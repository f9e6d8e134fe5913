// Whether a Wayland compositor may take the player's window.
#pragma once

// A Wayland compositor may be listening: the socket named by WAYLAND_DISPLAY
// exists (or WAYLAND_SOCKET hands one over). Without one, its library would
// print a complaint of its own when there is no display at all.
bool wayland_session();
