/*
 * Turns SIGINT and SIGTERM into static flags and a byte on a pipe, which wakes a loop waiting in
 * poll(). The pipe is made before the handlers are installed, and the default actions are back
 * before its ends close. The flags are not reset when the object goes.
 */
#include "cmd/vantrel-dump/stopsignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace vantrel::dump {
namespace {

volatile std::sig_atomic_t signalsSeen = 0;
volatile bool secondSignal = false;
volatile int wakeWriter = -1;

extern "C" void onStopSignal(int) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    if (signalsSeen > 0) {
        secondSignal = true;
    }
    signalsSeen = signalsSeen + 1;
    const char byte = 1;
    // The pipe does not block, so a full one cannot hang the handler; the bytes already in it keep
    // the reading end readable.
    [[maybe_unused]] const auto ignored = ::write(wakeWriter, &byte, 1);
    errno = saved;
}

void handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked write returns, and the loop looks at the flag
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

StopSignals::StopSignals() {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        reading_ = osc::net::Descriptor(ends[0]);
        writing_ = osc::net::Descriptor(ends[1]);
    }
    wakeWriter = writing_.fd();
    handle(SIGINT, onStopSignal);
    handle(SIGTERM, onStopSignal);
}

StopSignals::~StopSignals() {
    handle(SIGINT, SIG_DFL);
    handle(SIGTERM, SIG_DFL);
    wakeWriter = -1;
}

bool StopSignals::stopped() noexcept {
    return signalsSeen > 0;
}

const volatile bool* StopSignals::insisted() noexcept {
    return &secondSignal;
}

}  // namespace vantrel::dump
