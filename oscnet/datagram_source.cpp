#include "oscnet/datagram_source.h"

#include <netinet/in.h>

#include <algorithm>
#include <cerrno>

#include "oscnet/internal.h"

namespace osc::net {
namespace {

// A sender on an IPv4-mapped address is reported as the IPv4 address, so
// that a dual-stack receiver names its IPv4 senders as an IPv4 one would.
void unmap(Endpoint& sender) noexcept {
    if (sender.family() != AF_INET6) {
        return;
    }
    const auto& v6 = *reinterpret_cast<const sockaddr_in6*>(&sender.Storage);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        sender = ipv6Endpoint(v6.sin6_addr, 0, ntohs(v6.sin6_port));
    }
}

}  // namespace

osc::Result<std::span<const Datagram>, NetError> receiveBatch(const DatagramSource& source,
                                                              BatchTarget& target, std::uint64_t& truncations,
                                                              const Endpoint& local) {
    const BatchRead read = source.read(source.state, target);
    if (read.Error == EAGAIN) {
        return std::span<const Datagram>{};
    }
    if (read.Error != 0) {
        return systemError(Operation::receive, Network::udp, endpointText(local), read.Error);
    }
    const std::size_t count = std::min(read.Count, target.Datagrams.size());
    for (std::size_t index = 0; index < count; ++index) {
        Datagram& datagram = target.Datagrams[index];
        // A size past the slot was cut, whatever the system said of it.
        datagram.Truncated = datagram.Truncated || datagram.Size > target.SlotSize;
        datagram.Bytes = {target.Buffer + index * target.SlotSize, datagram.Truncated ? 0 : datagram.Size};
        datagram.Sender.Length = std::min<socklen_t>(datagram.Sender.Length, sizeof datagram.Sender.Storage);
        unmap(datagram.Sender);
        truncations += datagram.Truncated ? 1 : 0;
    }
    return std::span<const Datagram>(target.Datagrams.data(), count);
}

}  // namespace osc::net
