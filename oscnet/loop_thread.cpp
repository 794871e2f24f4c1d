#include "oscnet/loop_thread.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "oscnet/internal.h"

namespace osc::net {
inline namespace v0_3 {
namespace {

NetError threadError(int error) {
    return systemError(Operation::read, Network::udp, "", error);
}

}  // namespace

LoopThread::~LoopThread() {
    if (!thread_.joinable()) {
        return;
    }
    stop();
    try {
        static_cast<void>(join());
    } catch (...) {
        // A destructor has no one to give run()'s exception to.
    }
}

Status LoopThread::start(Loop& loop) {
    if (thread_.joinable()) {
        return threadError(EBUSY);
    }
    outcome_ = done;
    thrown_ = nullptr;
    loop_.store(&loop, std::memory_order_release);
    try {
        // The thread writes outcome_ and thrown_ only; join() reads them
        // after the thread has ended, which orders the two.
        thread_ = std::thread([this, &loop] {
            try {
                outcome_ = loop.run();
            } catch (...) {
                thrown_ = std::current_exception();
            }
        });
    } catch (const std::system_error& error) {
        loop_.store(nullptr, std::memory_order_release);
        return threadError(error.code().value());
    }
    return done;
}

void LoopThread::stop() noexcept {
    if (Loop* loop = loop_.load(std::memory_order_acquire); loop != nullptr) {
        loop->stop();
    }
}

Status LoopThread::join() {
    if (!thread_.joinable()) {
        return done;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        return threadError(EDEADLK);
    }
    thread_.join();
    loop_.store(nullptr, std::memory_order_release);
    if (thrown_) {
        std::rethrow_exception(std::exchange(thrown_, nullptr));
    }
    return std::exchange(outcome_, done);
}

}  // namespace v0_3
}  // namespace osc::net
