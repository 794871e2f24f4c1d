/*
 * Moves descriptor ownership by leaving -1 in the source, whose destructor then closes nothing.
 */
#include "oscnet/descriptor.h"

#include <unistd.h>

#include <utility>

namespace osc::net {

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    // Self-assignment would otherwise close the descriptor and end up holding -1.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Descriptor::close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        // The system may reuse the number, so a later close must skip it.
        fd_ = -1;
    }
}

int Descriptor::release() noexcept {
    return std::exchange(fd_, -1);
}

}  // namespace osc::net
