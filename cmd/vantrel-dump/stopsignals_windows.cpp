// The stop signals under Windows (stopsignals.h): Ctrl-C and Ctrl-Break end
// a run as SIGINT does under POSIX. The system calls the console's control
// handler on a thread of its own, which asks the loop to stop
// (Loop::stop(): an atomic flag and one send to the loop's wake-up, safe
// from any thread) and tells the system the event is handled, so that the
// run ends by itself, flushing what it printed and saying its summary. A
// console's closing, a logoff or a shutdown are left to the system.
#include <windows.h>

#include <atomic>

#include "cmd/vantrel-dump/stopsignals.h"

namespace vantrel::dump {
namespace {

std::atomic<int> signalsSeen{0};
volatile bool secondSignal = false;
std::atomic<osc::net::Loop*> loopToStop{nullptr};

BOOL WINAPI onControlEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    if (signalsSeen.fetch_add(1) > 0) {
        secondSignal = true;
    }
    if (osc::net::Loop* loop = loopToStop.load(); loop != nullptr) {
        loop->stop();
    }
    return TRUE;
}

}  // namespace

StopSignals::StopSignals(osc::net::Loop& loop) {
    loopToStop.store(&loop);
    ::SetConsoleCtrlHandler(onControlEvent, TRUE);
}

StopSignals::~StopSignals() {
    ::SetConsoleCtrlHandler(onControlEvent, FALSE);
    loopToStop.store(nullptr);
}

bool StopSignals::stopped() noexcept {
    return signalsSeen.load() > 0;
}

const volatile bool* StopSignals::insisted() noexcept {
    return &secondSignal;
}

}  // namespace vantrel::dump
