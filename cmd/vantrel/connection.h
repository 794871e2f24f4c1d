// The connection to the receiver: reading its address, the dial and the write.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel {

// A failure of the socket client, with its full text ("dial udp: address
// ::1:9000: too many colons in address", "write tcp 127.0.0.1:5->...: ...").
struct NetError {
    std::string text;
};

enum class Transport { udp, tcp };

// The network name of `transport` as it reads in failure texts.
std::string_view networkName(Transport transport) noexcept;

// One socket address of the receiver (or of this end of a connection).
struct Endpoint {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const noexcept { return storage.ss_family; }
    const sockaddr* address() const noexcept { return reinterpret_cast<const sockaddr*>(&storage); }
};

// "127.0.0.1:9000", "[::1]:9000", "[fe80::1%lo]:9000".
std::string endpointText(const Endpoint& endpoint);

// An owned file descriptor, closed when it goes out of scope.
class Socket {
  public:
    Socket() noexcept = default;
    explicit Socket(int fd) noexcept : fd_(fd) {}
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    int fd() const noexcept { return fd_; }
    bool open() const noexcept { return fd_ >= 0; }
    // Closes now; the result is ignored. Safe to call twice.
    void close() noexcept;

  private:
    int fd_ = -1;
};

// An open socket to the receiver; closed when it goes out of scope.
class Connection {
  public:
    Connection(Socket socket, Transport transport, Endpoint remote) noexcept;

    // Hands over all of `bytes`: one datagram under UDP; under TCP, writing
    // on after partial writes until every byte is accepted.
    std::optional<NetError> write(std::span<const std::uint8_t> bytes);

    // Closes the socket now; the result is ignored. Safe to call twice.
    void close() noexcept { socket_.close(); }

    int fd() const noexcept { return socket_.fd(); }
    // The socket's own address, asked of the system when it is wanted (only
    // a failed write names it), so that a send costs no extra call.
    Endpoint local() const noexcept;
    const Endpoint& remote() const noexcept { return remote_; }

  private:
    Socket socket_;
    Transport transport_;
    Endpoint remote_;
};

// The receiver's address as read from "host:port": the host without its
// brackets, and a port in 0 to 65535.
struct ReceiverAddress {
    std::string host;
    std::uint16_t port = 0;
};

// Reads `address`; the error is the reason of a dial failure, such as
// "address ::1:9000: too many colons in address" or "address -1: invalid port".
std::variant<ReceiverAddress, std::string> readAddress(std::string_view address);

// The socket addresses that `host` stands for, in the resolver's order: the
// empty host and the unspecified addresses are 127.0.0.1, IP literals are
// taken as they are and anything else is looked up. The error is the reason
// of a dial failure ("lookup <name>: no such host").
std::variant<std::vector<Endpoint>, std::string> resolveHost(const std::string& host, std::uint16_t port,
                                                             Transport transport);

// How long a TCP dial waits on the first address family before it starts on
// the other one as well.
inline constexpr std::chrono::milliseconds fallbackDelay{300};

// Dials the first of `endpoints` that the system takes (UDP) or that
// completes the handshake (TCP, the other family joining in after `delay`);
// when none does, the failure of the first one tried. `endpoints` is not empty.
std::variant<Connection, NetError> dialEndpoints(Transport transport, std::span<const Endpoint> endpoints,
                                                 std::chrono::milliseconds delay = fallbackDelay);

// Dials `network` ("udp" or "tcp") at `address` ("host:port").
std::variant<Connection, NetError> dial(std::string_view network, std::string_view address);

}  // namespace vantrel
