// Stop signals: every signal that would end the process is caught, noted in
// stop_signal and turned into an orderly end that removes what was written.
#pragma once

#include <csignal>
#include <string>

// Catches HUP, INT, QUIT, TERM, PIPE, USR1, USR2, ALRM, XCPU, XFSZ, VTALRM,
// PROF, POLL and PWR, except those inherited as ignored. SIGPIPE and SIGXFSZ
// that a failed write raises on this process itself are left to the write's
// error. After the first stop a timer interrupts any blocked call every few
// milliseconds, so no write or wait can hold the stop back.
void install_stop_handlers();

// Stops the interrupting timer: the run is ending.
void quiet_stop_timer();

// "SIGHUP", "SIGINT", ...
std::string signal_name(int signal);

// Holds stop signals back while it lives (they take effect when it ends),
// for the few renames that put a complete output in place.
class DeferStops {
public:
    DeferStops();
    ~DeferStops();
    DeferStops(const DeferStops&) = delete;
    DeferStops& operator=(const DeferStops&) = delete;

private:
    sigset_t previous_;
};

// Blocks, on the calling thread while it lives, the stop signals and the
// signal that interrupts blocked calls. Threads started meanwhile keep them
// blocked for good, so that a stop always reaches the thread that writes.
class BlockStopsForNewThreads {
public:
    BlockStopsForNewThreads();
    ~BlockStopsForNewThreads();
    BlockStopsForNewThreads(const BlockStopsForNewThreads&) = delete;
    BlockStopsForNewThreads& operator=(const BlockStopsForNewThreads&) = delete;

private:
    sigset_t previous_;
};
