#include "platform/sdl/process.h"

#include <SDL_syswm.h>
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>

namespace {
volatile std::sig_atomic_t signal_received = 0;
timer_t stop_timer;
bool have_stop_timer = false;
bool by_the_signal_itself = false;
bool noting_x_errors = false;
int x_errors = 0;

void set_handler(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigaction(sig, &action, nullptr);
}

// Ends without tidying up the display, which may not answer; the player
// has no files to finish. A SIGALRM from elsewhere does what it always did.
void on_stop_timer(int sig) {
    if (signal_received != 0) end_on_signal(signal_received);
    set_handler(sig, SIG_DFL);
    std::raise(sig);
}

void on_signal(int sig) {
    if (signal_received != 0) return;
    signal_received = sig;
    if (have_stop_timer) {
        itimerspec half_second{};
        half_second.it_value.tv_nsec = 500'000'000;
        timer_settime(stop_timer, 0, &half_second, nullptr);
    }
}

[[noreturn]] void lost_display() {
    // Losing the display while ending on a signal still ends on the signal.
    if (signal_received != 0) end_on_signal(signal_received);
    static const char line[] = "papermoons: lost the display\n";
    const ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
    (void)ignored;
    _exit(1);
}

// Xlib's handler signatures; the display and the error event are not read.
int on_x_io_error(void*) { lost_display(); }
int on_x_error(void*, void*) {
    if (!noting_x_errors) lost_display();
    ++x_errors;
    return 0;
}

// The X library SDL has loaded, where its functions are looked up; kept
// loaded from then on, as its handlers point here.
void* x11_library() { return dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD); }

template <typename Function>
Function* x11_function(void* library, const char* name) {
    return reinterpret_cast<Function*>(dlsym(library, name));
}
}  // namespace

void install_signal_handlers() {
    set_handler(SIGALRM, on_stop_timer);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    have_stop_timer = timer_create(CLOCK_MONOTONIC, &event, &stop_timer) == 0;
    set_handler(SIGINT, on_signal);
    set_handler(SIGTERM, on_signal);
}

int received_signal() { return signal_received; }

void end_by_the_signal_itself() { by_the_signal_itself = true; }

void end_on_signal(int sig) {
    if (by_the_signal_itself) {
        set_handler(sig, SIG_DFL);
        std::raise(sig);
    }
    _exit(128 + sig);
}

void watch_the_display(const char* video_driver) {
    if (video_driver == nullptr || std::strcmp(video_driver, "x11") != 0) return;
    // The handlers are process-wide.
    void* x11 = x11_library();
    if (x11 == nullptr) return;
    using IoHandler = int (*)(void*);
    using ErrorHandler = int (*)(void*, void*);
    auto set_io = x11_function<IoHandler(IoHandler)>(x11, "XSetIOErrorHandler");
    auto set_error = x11_function<ErrorHandler(ErrorHandler)>(x11, "XSetErrorHandler");
    if (set_io != nullptr) set_io(on_x_io_error);
    if (set_error != nullptr) set_error(on_x_error);
}

unsigned long x11_root_window() {
    void* x11 = x11_library();
    if (x11 == nullptr) return 0;
    // A connection of its own, to the same display.
    auto open = x11_function<Display*(const char*)>(x11, "XOpenDisplay");
    auto root = x11_function<Window(Display*)>(x11, "XDefaultRootWindow");
    auto close_display = x11_function<int(Display*)>(x11, "XCloseDisplay");
    Display* display = open != nullptr && root != nullptr && close_display != nullptr ? open(nullptr) : nullptr;
    if (display == nullptr) return 0;
    const unsigned long id = root(display);
    close_display(display);
    return id;
}

void note_x_errors(bool on) { noting_x_errors = on; }

int x_errors_noted() { return x_errors; }

void x11_follow_window(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    void* x11 = x11_library();
    auto select = x11 != nullptr ? x11_function<int(Display*, Window, long)>(x11, "XSelectInput") : nullptr;
    // Property changes too: SDL may ask for those on the root window.
    if (select != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11)
        select(info.info.x11.display, info.info.x11.window, StructureNotifyMask | ExposureMask | PropertyChangeMask);
}

int x11_connection(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    void* x11 = x11_library();
    auto number = x11 != nullptr ? x11_function<int(Display*)>(x11, "XConnectionNumber") : nullptr;
    if (number == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
        return -1;
    return number(info.info.x11.display);
}
