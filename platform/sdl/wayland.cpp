/*
 * Decides from environment variables and one look at the file system whether a Wayland socket is
 * there, without connecting to it.
 */
#include "platform/sdl/wayland.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

bool wayland_session() {
    if (std::getenv("WAYLAND_SOCKET") != nullptr) return true;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0') return false;
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (name[0] != '/' && (dir == nullptr || *dir != '/')) return false;
    // The socket's path: the name, or the runtime folder, a slash and it.
    const char* folder = name[0] == '/' ? "" : dir;
    const std::size_t folder_size = std::strlen(folder);
    const std::size_t name_size = std::strlen(name);
    char path[4096];
    if (folder_size + name_size + 2 > sizeof path) return false;
    std::memcpy(path, folder, folder_size);
    path[folder_size] = '/';
    // An absolute name has an empty folder and goes to index 0, over the slash just written; the
    // extra byte copied is the terminator.
    std::memcpy(path + folder_size + (folder_size > 0), name, name_size + 1);
    return access(path, F_OK) == 0;
}
