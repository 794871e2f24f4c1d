// The connection to the receiver: reading its address, the dial and the write.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vantrel {

// A failure of the socket client, with its full text ("dial udp: address
// ::1:9000: too many colons in address", "write tcp 127.0.0.1:5->...: ...").
struct NetError {
    std::string text;
};

// An open socket to the receiver; closed when it goes out of scope.
class Connection {
public:
    Connection(int fd, std::string_view network) noexcept;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Hands over all of `bytes`: one datagram under UDP; under TCP, writing
    // on after partial writes until every byte is accepted.
    std::optional<NetError> write(std::span<const std::uint8_t> bytes);

    // Closes the socket now; the result is ignored. Safe to call twice.
    void close() noexcept;

private:
    int fd_;
    std::string_view network_;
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

// Dials `network` ("udp" or "tcp") at `address` ("host:port").
std::variant<Connection, NetError> dial(std::string_view network, std::string_view address);

}  // namespace vantrel
