// Loopback receivers on ephemeral ports that record what arrives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// "127.0.0.1" or "::1".
enum class Loopback { v4, v6 };

// How readStream reads one TCP connection.
struct ReadOptions {
    // Give up when no byte has come for this long; negative: wait for ever.
    std::chrono::milliseconds idle{-1};
    // A descriptor (a pipe's reading end) whose readiness ends the read; -1: none.
    int stop = -1;
    // Stop once this many bytes are in, reading none beyond them.
    std::size_t limit = std::numeric_limits<std::size_t>::max();
    // The most bytes taken by one read.
    std::size_t chunk = 65536;
    // Called after every read that got bytes, as a receiver that answers does.
    std::function<void()> afterEachRead = {};
};

struct StreamRead {
    Bytes bytes;
    // Whether the peer ended the stream (rather than a reset, the idle time,
    // the stop or the limit ending the read).
    bool ended = false;
};

// Reads connection `conn` until the peer ends it or `options` stop the read.
StreamRead readStream(int conn, const ReadOptions& options = {});

// A UDP socket bound to a loopback address on a port the system picks.
class UdpReceiver {
  public:
    explicit UdpReceiver(Loopback family = Loopback::v4);
    // Binds to `address` (a numeric IPv4 or IPv6 text) instead.
    explicit UdpReceiver(const std::string& address);
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    int port() const { return port_; }
    // The next datagram, or nothing when none arrives in time.
    std::optional<Bytes> receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A TCP listener on a loopback address; a background thread accepts
// connections one after another and reads each to its end.
class TcpReceiver {
  public:
    explicit TcpReceiver(Loopback family = Loopback::v4);
    ~TcpReceiver();
    TcpReceiver(const TcpReceiver&) = delete;
    TcpReceiver& operator=(const TcpReceiver&) = delete;

    int port() const { return port_; }
    // The bytes of the first connection, once the sender has closed it; or
    // nothing when no connection was complete in time.
    std::optional<Bytes> received(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // How many connections were accepted so far.
    int connections() const;

  private:
    void serve();

    int fd_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    std::promise<Bytes> first_;
    std::future<Bytes> firstFuture_;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// A TCP socket listening on 127.0.0.1 at a port the system picks, which
// accepts nothing by itself. Sets `port`; returns the socket.
int loopbackListener(int& port);

// A TCP listener on 127.0.0.1 with small segments and a receive window of
// about `window` bytes, so that the sender's buffers cannot absorb a large
// write before the receiver acts on it. Sets `port`; returns the socket.
int smallWindowListener(int window, int& port);

// A TCP port on 127.0.0.1 where nothing listens and nothing will: it stays
// bound by the test process, so a connect to it is refused.
int closedPort();

// "2f 61 00 00" style text of bytes, for readable failure messages.
std::string hex(const Bytes& bytes);
// Bytes from "2f 61 00 00" / "2f610000" text.
Bytes fromHex(const std::string& text);

}  // namespace testing_support
