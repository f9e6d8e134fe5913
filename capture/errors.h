// How a capture ends other than by success. main() turns each into a message
// and an exit status (capture/failure.h).
#pragma once

#include <csignal>
#include <cstddef>
#include <stdexcept>
#include <string>

// A bad command line or an output that must not be written: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Anything that goes wrong while capturing: exit status 1.
struct CaptureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failed allocation of bytes for what, said in words.
[[noreturn]] inline void out_of_memory(const std::string& what, std::size_t bytes) {
    throw CaptureError("not enough memory for " + what + " (" + std::to_string((bytes + (1 << 20) - 1) >> 20) +
                       " MiB)");
}

// The reader of standard output went away: stop quietly (a progress line
// ended, nothing said), exit status 1.
struct OutputClosed {};

// A stop signal arrived (see capture/stops.h): exit status 128 + signal.
struct Interrupted {
    int signal;
};

// The first stop signal that arrived; 0 while none has. Each system's stop
// handling defines it: capture/stops.cpp, capture/win32/system.cpp.
extern volatile std::sig_atomic_t stop_signal;

// Throws Interrupted once a stop signal has arrived.
inline void check_interrupted() {
    if (stop_signal != 0) throw Interrupted{stop_signal};
}
