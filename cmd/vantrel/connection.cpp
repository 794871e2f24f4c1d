// Placeholder socket client until the full dial lands: numeric hosts only.
#include "cmd/vantrel/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vantrel {

Connection::Connection(int fd, std::string_view network) noexcept : fd_(fd), network_(network) {}
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), network_(other.network_) {}
Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        network_ = other.network_;
    }
    return *this;
}
Connection::~Connection() { close(); }

void Connection::close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::optional<NetError> Connection::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0) {
            return NetError{"write " + std::string(network_) + ": " + std::strerror(errno)};
        }
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return std::nullopt;
}

std::variant<Connection, NetError> dial(std::string_view network, std::string_view address) {
    const auto colon = address.rfind(':');
    std::string host(address.substr(0, colon));
    const int port = std::stoi(std::string(address.substr(colon + 1)));
    if (host.empty()) {
        host = "127.0.0.1";
    }
    const int type = network == "tcp" ? SOCK_STREAM : SOCK_DGRAM;
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v4;
    } else if (host.size() > 2 && host.front() == '[' &&
               inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v6;
    } else {
        return NetError{"dial " + std::string(network) + ": lookup " + host + ": no such host"};
    }
    const int fd = ::socket(storage.ss_family, type | SOCK_CLOEXEC, 0);
    Connection conn(fd, network);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        return NetError{"dial " + std::string(network) + " " + std::string(address) + ": " + std::strerror(errno)};
    }
    return conn;
}

}  // namespace vantrel
