/*
 * Builds the NetError for a failed UDP receive, naming the local endpoint.
 */
#include "oscnet/datagram_source.h"

namespace osc::net {
inline namespace v0_3 {

NetError receiveError(const Endpoint& local, int error) {
    return systemError(Operation::receive, Network::udp, endpointText(local), error);
}

}  // namespace v0_3
}  // namespace osc::net
