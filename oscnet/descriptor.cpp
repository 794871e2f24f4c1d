#include "oscnet/descriptor.h"

#include <utility>

#include "oscnet/platform/sockets.h"

namespace osc::net {
inline namespace v0_3 {

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, noSocket)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, noSocket);
    }
    return *this;
}

void Descriptor::close() noexcept {
    if (open()) {
        platform::closeSocket(fd_);
        fd_ = noSocket;
    }
}

SocketHandle Descriptor::release() noexcept {
    return std::exchange(fd_, noSocket);
}

}  // namespace v0_3
}  // namespace osc::net
