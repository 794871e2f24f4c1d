// The names of addresses and interfaces on POSIX (system.h).
#include <arpa/inet.h>
#include <net/if.h>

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

int grantedReceiveBuffer(int reported) {
    return reported / 2;
}

bool bindsGroupAddress() {
    return true;
}

}  // namespace vantrel::dump
