// The names of addresses and interfaces (system.h): the same calls under
// POSIX and Winsock, where inet_pton needs no WSAStartup and
// if_nametoindex is the IP Helper's; only their headers differ.
#if defined(_WIN32)
// winsock2.h before iphlpapi.h, which needs its types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#else
#include <arpa/inet.h>
#include <net/if.h>
#endif

#include "cmd/vantrel-dump/system.h"

namespace vantrel::dump {

std::string addressBytes(const std::string& text) {
    unsigned char bytes[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        return std::string(reinterpret_cast<const char*>(bytes), sizeof(in_addr));
    }
    if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        return std::string(reinterpret_cast<const char*>(bytes), sizeof(in6_addr));
    }
    return {};
}

unsigned interfaceByName(const std::string& name) {
    return ::if_nametoindex(name.c_str());
}

}  // namespace vantrel::dump
