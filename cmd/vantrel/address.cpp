#include "cmd/vantrel/address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace vantrel {
namespace {

std::string systemReason(int error) {
    return std::strerror(error);
}

std::string dialPrefix(Transport transport) {
    std::string prefix = "dial ";
    return prefix.append(networkName(transport)).append(": ");
}

// ---- Reading "host:port" ----

std::string addressError(std::string_view text, std::string_view what) {
    std::string reason;
    if (!text.empty()) {
        reason.append("address ").append(text).append(": ");
    }
    return reason.append(what);
}

// A decimal port with an optional sign; nothing else names a port here.
std::optional<std::uint16_t> readPort(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Leading zeros do not change the value; any other excess is out of range.
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    unsigned value = 0;
    if (text.size() > 5) {
        return std::nullopt;
    }
    std::from_chars(text.data(), text.data() + text.size(), value);
    if ((negative && value != 0) || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// ---- Socket addresses ----

Endpoint ipv4Endpoint(in_addr address, std::uint16_t port) {
    Endpoint endpoint;
    auto& v4 = *reinterpret_cast<sockaddr_in*>(&endpoint.Storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr = address;
    endpoint.Length = sizeof v4;
    return endpoint;
}

Endpoint loopbackEndpoint(std::uint16_t port) {
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    return ipv4Endpoint(loopback, port);
}

// The interface index of a zone, by name or as a number; 0 when neither.
std::uint32_t zoneIndex(const std::string& zone) {
    if (const unsigned index = ::if_nametoindex(zone.c_str()); index != 0) {
        return index;
    }
    std::uint32_t index = 0;
    const auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
    return error == std::errc{} && end == zone.data() + zone.size() ? index : 0;
}

// An IPv4-mapped IPv6 address is the IPv4 address it carries.
Endpoint ipv6Endpoint(const in6_addr& address, std::uint32_t scope, std::uint16_t port) {
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        in_addr v4{};
        std::memcpy(&v4, address.s6_addr + 12, sizeof v4);
        return ipv4Endpoint(v4, port);
    }
    Endpoint endpoint;
    auto& v6 = *reinterpret_cast<sockaddr_in6*>(&endpoint.Storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = address;
    v6.sin6_scope_id = scope;
    endpoint.Length = sizeof v6;
    return endpoint;
}

std::optional<Endpoint> literalEndpoint(const std::string& host, std::uint16_t port) {
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return ipv4Endpoint(v4, port);
    }
    const auto percent = host.find('%');
    const std::string bare = host.substr(0, percent);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, bare.c_str(), &v6) != 1) {
        return std::nullopt;
    }
    const std::uint32_t scope = percent == std::string::npos ? 0 : zoneIndex(host.substr(percent + 1));
    return ipv6Endpoint(v6, scope, port);
}

bool unspecified(const Endpoint& endpoint) {
    if (endpoint.family() == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(&endpoint.Storage)->sin_addr.s_addr == htonl(INADDR_ANY);
    }
    return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&endpoint.Storage)->sin6_addr);
}

struct AddrinfoRelease {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

bool noSuchHost(int status) {
#ifdef EAI_NODATA
    if (status == EAI_NODATA) {
        return true;
    }
#endif
    return status == EAI_NONAME;
}

std::string lookupError(const std::string& host, int status, int savedErrno) {
    std::string reason = "lookup " + host + ": ";
    if (noSuchHost(status)) {
        return reason + "no such host";
    }
    if (status == EAI_SYSTEM && savedErrno != 0) {
        return reason + systemReason(savedErrno);
    }
    return reason + ::gai_strerror(status);
}

std::variant<std::vector<Endpoint>, std::string> lookUp(const std::string& host, std::uint16_t port,
                                                        Transport transport) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = transport == Transport::tcp ? SOCK_STREAM : SOCK_DGRAM;
    addrinfo* found = nullptr;
    errno = 0;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    const int savedErrno = errno;
    const std::unique_ptr<addrinfo, AddrinfoRelease> list(found);
    if (status != 0) {
        return lookupError(host, status, savedErrno);
    }
    std::vector<Endpoint> endpoints;
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            endpoints.push_back(
                ipv4Endpoint(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, port));
        } else if (entry->ai_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            endpoints.push_back(ipv6Endpoint(v6->sin6_addr, v6->sin6_scope_id, port));
        }
    }
    if (endpoints.empty()) {
        return lookupError(host, EAI_NONAME, 0);
    }
    return endpoints;
}

// The host and port of `address`, or why it names none.
std::variant<ReceiverAddress, std::string> readHostPort(std::string_view address) {
    constexpr std::string_view missingPort = "missing port in address";
    constexpr std::string_view tooManyColons = "too many colons in address";
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        return addressError(address, missingPort);
    }
    std::string_view host;
    // No '[' may stand at or after `openFrom`, no ']' at or after `closeFrom`.
    std::size_t openFrom = 0;
    std::size_t closeFrom = 0;
    if (address.front() == '[') {
        const auto close = address.find(']');
        if (close == std::string_view::npos) {
            return addressError(address, "missing ']' in address");
        }
        if (close + 1 != colon) {
            const bool colonFollows = close + 1 < address.size() && address[close + 1] == ':';
            return addressError(address, colonFollows ? tooManyColons : missingPort);
        }
        host = address.substr(1, close - 1);
        openFrom = 1;
        closeFrom = close + 1;
    } else {
        host = address.substr(0, colon);
        if (host.find(':') != std::string_view::npos) {
            return addressError(address, tooManyColons);
        }
    }
    if (address.find('[', openFrom) != std::string_view::npos) {
        return addressError(address, "unexpected '[' in address");
    }
    if (address.find(']', closeFrom) != std::string_view::npos) {
        return addressError(address, "unexpected ']' in address");
    }
    const std::string_view portText = address.substr(colon + 1);
    const auto port = readPort(portText);
    if (!port) {
        return addressError(portText, "invalid port");
    }
    return ReceiverAddress{std::string(host), *port};
}

}  // namespace

std::variant<ReceiverAddress, NetError> readAddress(std::string_view address, Transport transport) {
    auto read = readHostPort(address);
    if (auto* reason = std::get_if<std::string>(&read)) {
        return NetError{dialPrefix(transport) + *reason};
    }
    return std::get<ReceiverAddress>(std::move(read));
}

std::variant<std::vector<Endpoint>, NetError> resolveHost(const std::string& host, std::uint16_t port,
                                                          Transport transport) {
    if (host.empty()) {
        return std::vector<Endpoint>{loopbackEndpoint(port)};
    }
    if (auto literal = literalEndpoint(host, port)) {
        return std::vector<Endpoint>{unspecified(*literal) ? loopbackEndpoint(port) : *literal};
    }
    auto found = lookUp(host, port, transport);
    if (auto* reason = std::get_if<std::string>(&found)) {
        return NetError{dialPrefix(transport) + *reason};
    }
    return std::get<std::vector<Endpoint>>(std::move(found));
}

std::string netAddress(std::string_view host, std::int32_t port) {
    return std::string(host) + ":" + std::to_string(port);
}

}  // namespace vantrel
