// SIGINT and SIGTERM end a run: the handler only raises a flag and wakes
// the loop through a pipe, and the loop ends the run in its own time.
#pragma once

#include "oscnet/descriptor.h"

namespace vantrel::dump {

// Installs the handlers for its lifetime (one object at a time: a signal
// handler can reach nothing but static state, so the flag and the pipe's
// writing end are the one place of this program that is).
// Thread safety: one object in the process, used by one thread.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable once a signal came: for poll().
    [[nodiscard]] int wakeFd() const noexcept { return reading_.fd(); }
    // Whether a signal came; and whether a second one did, which abandons
    // output that the reader of standard output does not take.
    [[nodiscard]] static bool stopped() noexcept;
    [[nodiscard]] static const volatile bool* insisted() noexcept;

  private:
    osc::net::Descriptor reading_;
    osc::net::Descriptor writing_;
};

}  // namespace vantrel::dump
