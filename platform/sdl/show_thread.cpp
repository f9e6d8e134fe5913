#include "platform/sdl/show_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

namespace {
std::atomic<std::uint32_t> show_event{0};
int wake_fd = -1;  // written by the show thread on X11
int x11_fd = -1;

void push_show_event() {
    SDL_Event event{};
    event.type = show_event;
    SDL_PushEvent(&event);
}

void wake_main_thread() {
    const std::uint64_t one = 1;
    const ssize_t ignored = write(wake_fd, &one, sizeof one);
    (void)ignored;
}

// The show's notification, if one came; resets it.
bool take_wake(SDL_Event& event) {
    std::uint64_t count = 0;
    if (read(wake_fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return false;
    event = SDL_Event{};
    event.type = show_event;
    return true;
}
}  // namespace

void start_show_thread(std::uint32_t event_type, bool loop, int connection, std::int64_t first_frame) {
    show_event = event_type;
    x11_fd = connection;
    if (connection >= 0) wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    start_show_thread(wake_fd >= 0 ? wake_main_thread : push_show_event, loop, first_frame);
}

bool wait_for_event(SDL_Event& event, int timeout_ms) {
    if (wake_fd < 0) return SDL_WaitEventTimeout(&event, timeout_ms) != 0;
    // The show first, so a stream of input cannot hold its frames back.
    // SDL_PollEvent reads all that the connection holds, so an event that
    // comes later makes the descriptor readable.
    if (take_wake(event) || SDL_PollEvent(&event) != 0) return true;
    if (timeout_ms == 0) return false;
    pollfd fds[2] = {{x11_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    poll(fds, 2, timeout_ms);
    return take_wake(event) || SDL_PollEvent(&event) != 0;
}

void end_show_thread() {
    stop_show_thread();
    if (wake_fd >= 0) close(wake_fd);
    wake_fd = -1;
}
