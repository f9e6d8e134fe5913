#include "platform/sdl/show_thread.h"

#include <SDL.h>

#include <atomic>

namespace {
std::atomic<std::uint32_t> show_event{0};

void push_show_event() {
    SDL_Event event{};
    event.type = show_event;
    SDL_PushEvent(&event);
}
}  // namespace

void start_show_thread(std::uint32_t event_type, bool loop) {
    show_event = event_type;
    start_show_thread(push_show_event, loop);
}
