#include "cmd/vantrel-dump/stopsignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>

namespace vantrel::dump {
namespace {

volatile std::sig_atomic_t signalsSeen = 0;
volatile bool secondSignal = false;
// The handler may only touch lock-free atomics and volatile flags.
std::atomic<osc::net::Loop*> loopToStop{nullptr};
static_assert(std::atomic<osc::net::Loop*>::is_always_lock_free);

extern "C" void onStopSignal(int) {
    const int saved = errno;
    if (signalsSeen > 0) {
        secondSignal = true;
    }
    signalsSeen = signalsSeen + 1;
    if (osc::net::Loop* loop = loopToStop.load(); loop != nullptr) {
        loop->stop();
    }
    errno = saved;
}

void handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked write returns, and the output looks at the flags
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

StopSignals::StopSignals(osc::net::Loop& loop) {
    loopToStop.store(&loop);
    handle(SIGINT, onStopSignal);
    handle(SIGTERM, onStopSignal);
}

StopSignals::~StopSignals() {
    handle(SIGINT, SIG_DFL);
    handle(SIGTERM, SIG_DFL);
    loopToStop.store(nullptr);
}

bool StopSignals::stopped() noexcept {
    return signalsSeen > 0;
}

const volatile bool* StopSignals::insisted() noexcept {
    return &secondSignal;
}

}  // namespace vantrel::dump
