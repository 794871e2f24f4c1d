/*
 * Turns the text of an address or URL into socket endpoints in two stages. Reading is text work
 * only: readUrl cuts off the scheme and the path and hands the rest to readHostPort, which splits
 * host from port and checks the brackets. resolve then takes the host and goes from cheap to
 * costly: an empty host, a literal address, and only then a name lookup. A successful resolve
 * gives at least one endpoint, and faults come back as a NetError value built by addressError. No
 * state is kept between calls.
 */
#include "oscnet/address.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "oscnet/internal.h"
#include "oscnet/platform/sockets.h"

namespace osc::net {
inline namespace v0_3 {
namespace {

NetError addressError(Network network, AddressFault fault, std::string_view subject) {
    NetError error;
    error.Operation = Operation::dial;
    error.Network = network;
    error.Fault = fault;
    error.Subject = std::string(subject);
    return error;
}

// A decimal port with an optional sign; nothing else names a port here.
std::optional<std::uint16_t> readPort(std::string_view text) {
    // One sign at most is taken off, so "+80" is 80 and "-0" is 0, while "-1", "+" and "+-5" are
    // refused.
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
    // Text of zeros alone is empty by now: from_chars then fails and leaves this 0, which is the
    // right port. At most five digits get past the next check, so the value (99999 at most) cannot
    // overflow before it is compared with 65535.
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

// The interface index of a zone, by name or as a number; 0 when neither.
std::uint32_t zoneIndex(const std::string& zone) {
    // The name goes first, so an interface whose name is all digits wins over the index of that
    // number.
    if (const std::uint32_t index = platform::interfaceIndex(zone); index != 0) {
        return index;
    }
    std::uint32_t index = 0;
    const auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
    // The whole zone must be digits: "3x" stops short of the end and gives 0, as does a number too
    // large for 32 bits.
    return error == std::errc{} && end == zone.data() + zone.size() ? index : 0;
}

// Empty when the host is no literal, which sends resolve on to the name lookup.
std::optional<Endpoint> literalEndpoint(const std::string& host, std::uint16_t port) {
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return ipv4Endpoint(v4, port);
    }
    // inet_pton takes no zone, so it is cut off first: "fe80::1%eth0" is parsed as "fe80::1" and
    // "eth0" goes to zoneIndex. Without a "%", substr up to npos keeps the whole host.
    const auto percent = host.find('%');
    const std::string bare = host.substr(0, percent);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, bare.c_str(), &v6) != 1) {
        return std::nullopt;
    }
    const std::uint32_t scope = percent == std::string::npos ? 0 : zoneIndex(host.substr(percent + 1));
    return ipv6Endpoint(v6, scope, port);
}

// Any family but AF_INET is read as IPv6, so only endpoints of these two families may come in.
bool unspecified(const Endpoint& endpoint) {
    if (endpoint.family() == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(&endpoint.Storage)->sin_addr.s_addr == htonl(INADDR_ANY);
    }
    return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&endpoint.Storage)->sin6_addr);
}

struct AddrinfoRelease {
    void operator()(addrinfo* list) const noexcept { platform::releaseLookup(list); }
};

NetError lookupError(const std::string& host, Network network, int status, int systemError) {
    NetError error = addressError(network, AddressFault::lookup, host);
    error.ResolverError = status;
    error.SystemError = systemError;
    return error;
}

osc::Result<std::vector<Endpoint>, NetError> lookUp(const std::string& host, std::uint16_t port,
                                                    Network network) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = network == Network::tcp ? SOCK_STREAM : SOCK_DGRAM;
    addrinfo* found = nullptr;
    int systemError = 0;
    const int status = platform::lookUp(host.c_str(), hints, found, systemError);
    // Owns the list before the status is looked at, so every return below releases it; unique_ptr
    // does not call the deleter on null.
    const std::unique_ptr<addrinfo, AddrinfoRelease> list(found);
    if (status != 0) {
        return lookupError(host, network, status, systemError);
    }
    std::vector<Endpoint> endpoints;
    // The order of the lookup is kept and entries of other families are skipped. The port is the
    // caller's, since the lookup is given only the host.
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            endpoints.push_back(
                ipv4Endpoint(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, port));
        } else if (entry->ai_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            endpoints.push_back(ipv6Endpoint(v6->sin6_addr, v6->sin6_scope_id, port));
        }
    }
    // A lookup that succeeds with no usable entry becomes an error, so that a caller never gets an
    // empty list.
    if (endpoints.empty()) {
        return lookupError(host, network, EAI_NONAME, 0);
    }
    return endpoints;
}

std::vector<Endpoint> wildcards(std::uint16_t port) {
    return {ipv6Endpoint(in6addr_any, 0, port), ipv4Endpoint(ipv4Address(INADDR_ANY), port)};
}

// `prefix` must be in lower case, since only `text` is folded. The size check comes first because
// std::equal reads as many characters of `text` as the prefix has.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}

}  // namespace

osc::Result<HostPort, NetError> readHostPort(std::string_view address, Network network) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        return addressError(network, AddressFault::missingPort, address);
    }
    std::string_view host;
    // No '[' may stand at or after `openFrom`, no ']' at or after `closeFrom`.
    std::size_t openFrom = 0;
    std::size_t closeFrom = 0;
    if (address.front() == '[') {
        const auto close = address.find(']');
        if (close == std::string_view::npos) {
            return addressError(network, AddressFault::missingBracket, address);
        }
        // The last colon must directly follow the bracket. "[::1]" fails as missingPort, its last
        // colon being inside the brackets; "[::1]:90:1" fails as tooManyColons.
        if (close + 1 != colon) {
            const bool colonFollows = close + 1 < address.size() && address[close + 1] == ':';
            return addressError(
                network, colonFollows ? AddressFault::tooManyColons : AddressFault::missingPort, address);
        }
        host = address.substr(1, close - 1);
        openFrom = 1;
        closeFrom = close + 1;
    } else {
        host = address.substr(0, colon);
        // An IPv6 address needs brackets here: "::1:9000" splits at its last colon, and the host
        // "::1" still holds colons.
        if (host.find(':') != std::string_view::npos) {
            return addressError(network, AddressFault::tooManyColons, address);
        }
    }
    // Without a leading bracket both searches start at 0, so any bracket is refused; with one,
    // only the pair already matched is passed over. The port text is searched too.
    if (address.find('[', openFrom) != std::string_view::npos) {
        return addressError(network, AddressFault::unexpectedOpenBracket, address);
    }
    if (address.find(']', closeFrom) != std::string_view::npos) {
        return addressError(network, AddressFault::unexpectedCloseBracket, address);
    }
    const std::string_view portText = address.substr(colon + 1);
    const auto port = readPort(portText);
    if (!port) {
        return addressError(network, AddressFault::invalidPort, portText);
    }
    return HostPort{std::string(host), *port};
}

osc::Result<std::vector<Endpoint>, NetError> resolve(const std::string& host, std::uint16_t port,
                                                     Network network, Purpose purpose) {
    if (host.empty()) {
        return purpose == Purpose::dial ? std::vector<Endpoint>{ipv4Loopback(port)} : wildcards(port);
    }
    if (auto literal = literalEndpoint(host, port)) {
        const bool thisMachine = purpose == Purpose::dial && unspecified(*literal);
        return std::vector<Endpoint>{thisMachine ? ipv4Loopback(port) : *literal};
    }
    return lookUp(host, port, network);
}

osc::Result<OscUrl, NetError> readUrl(std::string_view url) {
    const auto invalid = [url] { return addressError(Network::udp, AddressFault::invalidUrl, url); };
    OscUrl read;
    std::string_view rest = url;
    if (startsWithNoCase(rest, "osc.udp://")) {
        read.Network = Network::udp;
    } else if (startsWithNoCase(rest, "osc.tcp://")) {
        read.Network = Network::tcp;
    } else {
        return invalid();
    }
    // Both schemes are ten characters long, so one length serves for either.
    rest.remove_prefix(std::string_view("osc.udp://").size());
    // The path starts at the first "/" after the host, which brackets keep
    // apart from an IPv6 address's colons.
    const std::size_t hostEnd = rest.empty() || rest.front() != '[' ? 0 : rest.find(']');
    if (hostEnd == std::string_view::npos) {
        return addressError(read.Network, AddressFault::missingBracket, rest);
    }
    // For "[::1]:9000/a/b" the search starts at the "]" (4) and finds the slash at 10, leaving
    // "[::1]:9000" and the path "/a/b". With no slash the whole rest is the host and port.
    const std::size_t slash = rest.find('/', hostEnd);
    const std::string_view hostPort = rest.substr(0, slash);
    read.Path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // Only a wholly empty part is refused here; ":9000" goes on and reads as an empty host, which
    // resolve gives a meaning.
    if (hostPort.empty()) {
        return invalid();
    }
    auto address = readHostPort(hostPort, read.Network);
    if (!address) {
        return address.error();
    }
    read.Address = std::move(address.value());
    return read;
}

}  // namespace v0_3
}  // namespace osc::net
