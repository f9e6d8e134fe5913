#include "platform/desktop/sleeper.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdint>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

Sleeper::Sleeper() {
    // Windows 10 1803 and later; before, an ordinary timer with the
    // resolution timeBeginPeriod would give.
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer_ == nullptr) timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

Sleeper::~Sleeper() {
    if (timer_ != nullptr) CloseHandle(timer_);
    if (event_ != nullptr) CloseHandle(event_);
}

// A wake-up, if one came: it is used up.
bool Sleeper::take_wake() {
    std::lock_guard lock(mutex_);
    const bool woken = woken_;
    woken_ = false;
    if (!stopped_ && event_ != nullptr) ResetEvent(event_);
    return woken;
}

bool Sleeper::sleep_until(Clock::time_point due) {
    if (stopped() || take_wake()) return false;
    const auto left = due - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    // A relative due time, in 100 ns units, rounded up so that the wake-up
    // is never early.
    const std::int64_t ticks = (std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() + 99) / 100;
    LARGE_INTEGER when;
    when.QuadPart = -ticks;
    if (timer_ == nullptr || event_ == nullptr || !SetWaitableTimer(timer_, &when, 0, nullptr, nullptr, FALSE)) {
        // No timer: the event alone, to the millisecond.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (event_ != nullptr && WaitForSingleObject(event_, static_cast<DWORD>(ms)) == WAIT_OBJECT_0) {
            take_wake();
            return false;
        }
        if (event_ == nullptr) Sleep(static_cast<DWORD>(ms));
        return !stopped();
    }
    HANDLE handles[2] = {event_, timer_};
    const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0 + 1) return !stopped();
    CancelWaitableTimer(timer_);
    take_wake();
    return false;
}

void Sleeper::wake() {
    // Under the lock, as take_wake resets the event: it is never left set
    // for a wake-up already used.
    std::lock_guard lock(mutex_);
    woken_ = true;
    if (event_ != nullptr) SetEvent(event_);
}

void Sleeper::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    if (event_ != nullptr) SetEvent(event_);
}

void Sleeper::reset() {
    std::lock_guard lock(mutex_);
    stopped_ = false;
    woken_ = false;
    if (event_ != nullptr) ResetEvent(event_);
}

#else

Sleeper::Sleeper() = default;
Sleeper::~Sleeper() = default;

bool Sleeper::sleep_until(Clock::time_point due) {
    // A wake-up a fraction of a millisecond late is far below one frame at
    // 70 Hz, and lateness never adds up from one deadline to the next.
    std::unique_lock lock(mutex_);
    const bool cut = wake_.wait_until(lock, due, [this] { return stopped_ || woken_; });
    woken_ = false;
    return !cut;
}

void Sleeper::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

void Sleeper::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

void Sleeper::reset() {
    std::lock_guard lock(mutex_);
    stopped_ = false;
    woken_ = false;
}

#endif

bool Sleeper::stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
}
