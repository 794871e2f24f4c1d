/*
 * Moves and closes an owned descriptor, and writes whole buffers to a descriptor the caller keeps.
 * An fd_ of noSocket marks an empty owner, so a moved-from or released object closes nothing.
 * writeAll repeats single writes until the span is empty or one fails.
 */
#include "oscnet/descriptor.h"

#include <cerrno>
#include <utility>

#include "oscnet/platform/sockets.h"

namespace osc::net {
inline namespace v0_3 {

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, noSocket)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    // Moving onto itself must not close the descriptor it keeps.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, noSocket);
    }
    return *this;
}

void Descriptor::close() noexcept {
    if (open()) {
        platform::closeSocket(fd_);
        // Without this, the destructor would close the number again, perhaps after its reuse.
        fd_ = noSocket;
    }
}

SocketHandle Descriptor::release() noexcept {
    return std::exchange(fd_, noSocket);
}

namespace {

NetError writeFailure(int error) {
    NetError failure;
    failure.Operation = Operation::write;
    failure.SystemError = error;
    return failure;
}

}  // namespace

Status writeAll(int fd, std::span<const std::uint8_t> bytes, const volatile bool* abandon) {
    bool asSocket = true;
    while (!bytes.empty()) {
        if (abandon != nullptr && *abandon) {
            return writeFailure(EINTR);
        }
        int error = 0;
        const std::ptrdiff_t written = platform::writeSome(fd, bytes.data(), bytes.size(), asSocket, error);
        if (written > 0) {
            // If 300 of 1000 bytes went, the next call offers the last 700.
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        } else if (written == 0) {
            // Taking nothing of a non-empty buffer is no progress that
            // waiting would change: stop rather than spin.
            return writeFailure(EIO);
        } else if (error != EINTR) {
            // EINTR instead loops, reading `abandon` again before the retry.
            return writeFailure(error);
        }
    }
    return done;
}

}  // namespace v0_3
}  // namespace osc::net
