// The show thread's sleep to an absolute deadline, which another thread can
// cut short for good. On Windows a high-resolution waitable timer (a plain
// timed wait there keeps to the 15.6 ms system tick); elsewhere a
// condition variable on the monotonic clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class Sleeper {
public:
    using Clock = std::chrono::steady_clock;

    Sleeper();
    ~Sleeper();
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    // Sleeps until Clock reaches due; false at once, or as soon as it
    // happens, once stop() has been called, and false when wake() cuts it
    // short (or came since the last sleep).
    bool sleep_until(Clock::time_point due);

    // Ends every sleep, now and from now on, until reset().
    void stop();
    // Ends the sleep going on, or else the next one.
    void wake();
    void reset();
    bool stopped();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    bool woken_ = false;
#ifdef _WIN32
    bool take_wake();
    void* timer_ = nullptr;  // a waitable timer, high resolution where Windows has it
    void* event_ = nullptr;  // manual-reset, set by stop()
#endif
};
