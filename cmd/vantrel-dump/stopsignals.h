// SIGINT and SIGTERM end a run (under Windows, Ctrl-C and Ctrl-Break): the
// handler asks the run's loop to stop (Loop::stop(), which is
// async-signal-safe and may run on any thread), and the loop ends the run
// once the callback under way has returned. One unit a system:
// stopsignals.cpp (POSIX signals) and stopsignals_windows.cpp (the
// console's control handler).
#pragma once

#include "oscnet/loop.h"

namespace vantrel::dump {

// Installs the handlers for its lifetime (one object at a time: a signal
// handler can reach nothing but static state, so the flags and the loop to
// stop are the one place of this program that is). `loop` must outlive it.
// Thread safety: one object in the process, used by one thread.
class StopSignals {
  public:
    explicit StopSignals(osc::net::Loop& loop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether a signal came; and whether a second one did, which abandons
    // output that the reader of standard output does not take.
    [[nodiscard]] static bool stopped() noexcept;
    [[nodiscard]] static const volatile bool* insisted() noexcept;
};

}  // namespace vantrel::dump
