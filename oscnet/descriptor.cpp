#include "oscnet/descriptor.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace osc::net {
inline namespace v0_3 {

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Descriptor::close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int Descriptor::release() noexcept {
    return std::exchange(fd_, -1);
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
    // Tried as a socket first: send() is the only way to ask for no SIGPIPE,
    // and ENOTSOCK says once, for the rest of the buffer, to write plainly.
    bool socket = true;
    while (!bytes.empty()) {
        if (abandon != nullptr && *abandon) {
            return writeFailure(EINTR);
        }
        const ssize_t written = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                       : ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(written));
            continue;
        }
        if (written == 0) {
            // Taking nothing of a non-empty buffer is no progress that
            // waiting would change: stop rather than spin.
            return writeFailure(EIO);
        }
        if (errno == ENOTSOCK && socket) {
            socket = false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd ready{fd, POLLOUT, 0};
            static_cast<void>(::poll(&ready, 1, -1));
        } else if (errno != EINTR) {
            return writeFailure(errno);
        }
    }
    return done;
}

}  // namespace v0_3
}  // namespace osc::net
