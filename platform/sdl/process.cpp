#include "platform/sdl/process.h"

#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>

namespace {
volatile std::sig_atomic_t signal_received = 0;
timer_t stop_timer;
bool have_stop_timer = false;

// Ends without tidying up the display, which may not answer; the player
// has no files to finish. A SIGALRM from elsewhere does what it always did.
void on_stop_timer(int sig) {
    if (signal_received != 0) _exit(128 + signal_received);
    std::signal(sig, SIG_DFL);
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
    if (signal_received != 0) _exit(128 + signal_received);
    static const char line[] = "papermoons: lost the display\n";
    const ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
    (void)ignored;
    _exit(1);
}

// Xlib's handler signatures; the display and the error event are not read.
int on_x_io_error(void*) { lost_display(); }
int on_x_error(void*, void*) { lost_display(); }
}  // namespace

void install_signal_handlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_stop_timer;
    sigaction(SIGALRM, &action, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    have_stop_timer = timer_create(CLOCK_MONOTONIC, &event, &stop_timer) == 0;
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int received_signal() { return signal_received; }

void watch_the_display(const char* video_driver) {
    if (video_driver == nullptr || std::strcmp(video_driver, "x11") != 0) return;
    // The X library SDL has loaded; the handlers are process-wide.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (x11 == nullptr) return;
    using IoHandler = int (*)(void*);
    using ErrorHandler = int (*)(void*, void*);
    auto set_io = reinterpret_cast<IoHandler (*)(IoHandler)>(dlsym(x11, "XSetIOErrorHandler"));
    auto set_error = reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(dlsym(x11, "XSetErrorHandler"));
    if (set_io != nullptr) set_io(on_x_io_error);
    if (set_error != nullptr) set_error(on_x_error);
    dlclose(x11);
}
