/*
 * Opens sockets on kernel-chosen ports and collects what a sender under test delivers, as
 * datagrams or as whole TCP streams. A UDP receiver reads in the caller's thread when asked,
 * whereas a TCP receiver starts a thread that accepts connections one after another and passes the
 * first one's bytes to the caller through a promise. One pipe ends that thread, whether it is
 * waiting for a connection or in the middle of a stream. The free functions hand out bare
 * listeners or a refusing port for tests that drive the connection themselves.
 */
#include "support/receivers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testing_support {
namespace {

// Binds to a numeric IPv4 or IPv6 address; a host name throws. `port` is output only: the zeroed
// storage asks for port 0, the kernel picks a free one, and getsockname reads it back. The caller
// owns the descriptor.
int boundSocket(const std::string& address, int type, int& port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof *v6;
    } else {
        throw std::runtime_error("bad test address " + address);
    }
    const int fd = ::socket(storage.ss_family, type | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        throw std::runtime_error("cannot bind " + address + ": " + std::strerror(errno));
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    port = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return fd;
}

const char* loopbackText(Loopback family) {
    return family == Loopback::v4 ? "127.0.0.1" : "::1";
}

}  // namespace

UdpReceiver::UdpReceiver(Loopback family) : UdpReceiver(std::string(loopbackText(family))) {}

UdpReceiver::UdpReceiver(const std::string& address) {
    fd_ = boundSocket(address, SOCK_DGRAM, port_);
}

UdpReceiver::~UdpReceiver() {
    ::close(fd_);
}

std::optional<Bytes> UdpReceiver::receive(std::chrono::milliseconds timeout) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
        return std::nullopt;
    }
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so recv cuts nothing off. An
    // empty datagram gives empty Bytes, not nullopt.
    Bytes datagram(65536);
    const ssize_t got = ::recv(fd_, datagram.data(), datagram.size(), 0);
    if (got < 0) {
        return std::nullopt;
    }
    datagram.resize(static_cast<std::size_t>(got));
    return datagram;
}

TcpReceiver::TcpReceiver(Loopback family) {
    fd_ = boundSocket(loopbackText(family), SOCK_STREAM, port_);
    if (::listen(fd_, 64) != 0 || ::pipe(stopPipe_) != 0) {
        throw std::runtime_error("cannot listen");
    }
    firstFuture_ = first_.get_future();
    // Started last, because serve() uses the listening socket, the pipe and the promise at once.
    // Clients can connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
}

TcpReceiver::~TcpReceiver() {
    (void)!::write(stopPipe_[1], "x", 1);
    // The sockets and the pipe are closed only after the join, since the thread polls them until
    // it ends.
    thread_.join();
    ::close(fd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

void TcpReceiver::serve() {
    bool firstDone = false;
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // The stop byte is never read, so the pipe stays readable: it first ends a readStream() in
        // progress, then this loop.
        if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
            break;
        }
        const int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) {
            continue;
        }
        // Counted on accept, before the stream is read, so connections() can run ahead of
        // received().
        ++accepted_;
        Bytes bytes = readStream(conn, {.stop = stopPipe_[0]}).bytes;
        ::close(conn);
        // A promise takes one value only; later connections are still drained and counted, but
        // their bytes are dropped.
        if (!firstDone) {
            first_.set_value(std::move(bytes));
            firstDone = true;
        }
    }
    if (!firstDone) {
        first_.set_exception(std::make_exception_ptr(std::runtime_error("no connection")));
    }
}

// Reads until the peer closes, `limit` bytes have come, `idle` passes without data, `stop` becomes
// readable or a read fails. Only the peer's close sets `ended`; the bytes read so far are returned
// in every case. The idle time starts anew with each wait.
StreamRead readStream(int conn, const ReadOptions& options) {
    StreamRead stream;
    std::vector<char> buffer(options.chunk);
    while (stream.bytes.size() < options.limit) {
        pollfd in[2] = {{conn, POLLIN, 0}, {options.stop, POLLIN, 0}};
        const int ready = ::poll(in, 2, static_cast<int>(options.idle.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || in[1].revents != 0) {
            break;
        }
        // Never reads past the limit: with a limit of 10 and a chunk of 4, the reads ask for at
        // most 4, 4 and 2 bytes.
        const std::size_t wanted = std::min(buffer.size(), options.limit - stream.bytes.size());
        const ssize_t got = ::read(conn, buffer.data(), wanted);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            stream.ended = got == 0;
            break;
        }
        stream.bytes.insert(stream.bytes.end(), buffer.data(), buffer.data() + got);
        if (options.afterEachRead) {
            options.afterEachRead();
        }
    }
    return stream;
}

std::optional<Bytes> TcpReceiver::received(std::chrono::milliseconds timeout) {
    if (firstFuture_.wait_for(timeout) != std::future_status::ready) {
        return std::nullopt;
    }
    try {
        return firstFuture_.get();
    } catch (const std::exception&) {
        // A receiver stopped before any connection looks the same to the caller as a timeout.
        return std::nullopt;
    }
}

int TcpReceiver::connections() const {
    return accepted_.load();
}

// Nothing accepts here: the kernel completes a client's connect from the backlog, and the caller
// accepts when it chooses and closes the descriptor.
int loopbackListener(int& port) {
    const int fd = boundSocket("127.0.0.1", SOCK_STREAM, port);
    if (::listen(fd, 16) != 0) {
        throw std::runtime_error("cannot listen");
    }
    return fd;
}

int smallWindowListener(int window, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Both options are set before listen, because accepted connections inherit them and the window
    // is negotiated during the handshake, before accept returns.
    const int segment = 536;
    ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen");
    }
    port = ntohs(address.sin_port);
    return fd;
}

int closedPort() {
    // The socket stays bound, never listening, until the test process ends:
    // a connect to it is refused, and no listener of a test running beside
    // this one can be given the same port meanwhile.
    int port = 0;
    (void)boundSocket("127.0.0.1", SOCK_STREAM, port);
    return port;
}

}  // namespace testing_support
