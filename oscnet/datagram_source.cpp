#include "oscnet/datagram_source.h"

namespace osc::net::inline v0_3 {

NetError receiveError(const Endpoint& local, int error) {
    return systemError(Operation::receive, Network::udp, endpointText(local), error);
}

}  // namespace osc::net::inline v0_3
