#include "capture/stops.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "capture/errors.h"

volatile std::sig_atomic_t stop_signal = 0;

namespace {

constexpr int STOP_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR};

timer_t interrupt_timer;
volatile std::sig_atomic_t have_interrupt_timer = 0;

void on_stop_signal(int signal, siginfo_t* info, void*) {
    // A write into a closed pipe or past the file size limit signals the
    // writer itself; the write fails with EPIPE or EFBIG and says so.
    if ((signal == SIGPIPE || signal == SIGXFSZ) && info->si_code == SI_USER && info->si_pid == getpid()) return;
    if (stop_signal != 0) return;
    const int saved = errno;
    stop_signal = signal;
    if (have_interrupt_timer) {
        itimerspec every{};
        every.it_value.tv_nsec = 5'000'000;
        every.it_interval.tv_nsec = 20'000'000;
        timer_settime(interrupt_timer, 0, &every, nullptr);
    }
    errno = saved;
}

// Its only work is to make a blocked call return with EINTR.
void on_interrupt_timer(int) {}

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : STOP_SIGNALS) sigaddset(&set, s);
    return set;
}

}  // namespace

void install_stop_handlers() {
    // No SA_RESTART: a blocked write or wait returns with EINTR so the stop is seen.
    struct sigaction kick {};
    kick.sa_handler = on_interrupt_timer;
    sigemptyset(&kick.sa_mask);
    sigaction(SIGRTMIN, &kick, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGRTMIN;
    if (timer_create(CLOCK_MONOTONIC, &event, &interrupt_timer) == 0) have_interrupt_timer = 1;

    struct sigaction action {};
    action.sa_sigaction = on_stop_signal;
    action.sa_mask = stop_set();
    action.sa_flags = SA_SIGINFO;
    for (int s : STOP_SIGNALS) {
        struct sigaction old {};
        sigaction(s, nullptr, &old);
        if (old.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);  // keep an inherited "ignore"
    }
}

void quiet_stop_timer() {
    if (!have_interrupt_timer) return;
    const itimerspec off{};
    timer_settime(interrupt_timer, 0, &off, nullptr);
}

std::string signal_name(int signal) {
    const char* abbrev = sigabbrev_np(signal);
    return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

DeferStops::DeferStops() {
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

DeferStops::~DeferStops() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

BlockStopsForNewThreads::BlockStopsForNewThreads() {
    sigset_t set = stop_set();
    sigaddset(&set, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

BlockStopsForNewThreads::~BlockStopsForNewThreads() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
