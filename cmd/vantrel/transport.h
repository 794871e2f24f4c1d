// The two transports the command sends over: the network library's.
#pragma once

#include "oscnet/error.h"

namespace vantrel {

using Transport = osc::net::Network;
// "udp", "tcp", as --protocol gives it and as it reads in failure texts.
using osc::net::networkName;

}  // namespace vantrel
