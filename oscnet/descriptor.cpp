#include "oscnet/descriptor.h"

#include <utility>

#include "oscnet/platform/sockets.h"

namespace osc::net {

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

}  // namespace osc::net
