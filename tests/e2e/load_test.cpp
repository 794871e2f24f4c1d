// Many runs at once: 1,000 sends, 16 at a time, half over UDP and half over
// TCP, to loopback receivers of this test. Every run ends with status 0 and
// every message arrives exactly once, byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/messages.h"
#include "support/process.h"
#include "support/receivers.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

constexpr int sends = 1000;
constexpr int atOnce = 16;

// Message n: address /load/n, the 32-bit integer n and a text naming n.
std::string addressOf(int n) {
    return "/load/" + std::to_string(n);
}
std::string textOf(int n) {
    return "message " + std::to_string(n) + " of the load test";
}

void append(Bytes& bytes, const std::string& text) {
    const Bytes string = oscString(text);
    bytes.insert(bytes.end(), string.begin(), string.end());
}

void appendUint32(Bytes& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

Bytes packetOf(int n) {
    Bytes packet;
    append(packet, addressOf(n));
    append(packet, ",is");
    appendUint32(packet, static_cast<std::uint32_t>(n));
    append(packet, textOf(n));
    return packet;
}

bool isTcp(int n) {
    return n % 2 == 1;
}

int listeningSocket(int type, int& port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Room for every datagram of the test at once, should the reader lag.
    const int buffer = 8 << 20;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);  // as far as the system allows
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 128) != 0)) {
        throw std::runtime_error("cannot open a receiver");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Collects what arrives on one UDP socket and one TCP listener, each message
// (a datagram, or one connection's whole stream) as it came.
class LoadReceivers {
  public:
    LoadReceivers() {
        udp_ = listeningSocket(SOCK_DGRAM, udpPort_);
        tcp_ = listeningSocket(SOCK_STREAM, tcpPort_);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoadReceivers() {
        stop_ = true;
        thread_.join();
        ::close(udp_);
        ::close(tcp_);
    }

    int udpPort() const { return udpPort_; }
    int tcpPort() const { return tcpPort_; }

    // Waits (a bounded time) until `count` messages have arrived.
    std::vector<Bytes> messages(std::size_t count, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (messages_.size() >= count || std::chrono::steady_clock::now() > deadline) {
                    return messages_;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
    }

  private:
    void keep(Bytes message) {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }

    // Every sender writes a few dozen bytes and closes, so reading each
    // connection to its end in turn never holds a sender up.
    void readConnection() {
        const int conn = ::accept(tcp_, nullptr, nullptr);
        if (conn < 0) {
            return;
        }
        Bytes stream = readStream(conn, {.idle = 5s}).bytes;
        ::close(conn);
        keep(std::move(stream));
    }

    void serve() {
        Bytes datagram(65536);
        while (!stop_) {
            pollfd fds[2] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                const ssize_t got = ::recv(udp_, datagram.data(), datagram.size(), 0);
                if (got >= 0) {
                    keep(Bytes(datagram.begin(), datagram.begin() + got));
                }
            }
            if (fds[1].revents != 0) {
                readConnection();
            }
        }
    }

    int udp_ = -1;
    int tcp_ = -1;
    int udpPort_ = 0;
    int tcpPort_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Bytes> messages_;
    std::thread thread_;
};

// The message number of a packet, when the packet is exactly message n.
int numberOf(const Bytes& packet) {
    if (packet.size() < 16 || packet[0] != '/') {
        return -1;
    }
    const std::string address(reinterpret_cast<const char*>(packet.data()));
    if (address.rfind("/load/", 0) != 0) {
        return -1;
    }
    const int n = std::atoi(address.c_str() + 6);
    return packet == packetOf(n) ? n : -1;
}

TEST(Load, AThousandSendsSixteenAtATimeAllArriveOnceAndIntact) {
    LoadReceivers receivers;
    std::atomic<int> next{0};
    std::mutex mutex;
    std::map<int, RunResult> failedRuns;
    std::vector<std::thread> workers;
    const auto start = std::chrono::steady_clock::now();
    for (int worker = 0; worker < atOnce; ++worker) {
        workers.emplace_back([&] {
            for (int n = next++; n < sends; n = next++) {
                const bool tcp = isTcp(n);
                const auto run = runVantrel({"--host", "127.0.0.1", "--port",
                                             std::to_string(tcp ? receivers.tcpPort() : receivers.udpPort()),
                                             "--protocol", tcp ? "tcp" : "udp", "--address", addressOf(n),
                                             "--type", "i,s", "--arg", std::to_string(n) + "," + textOf(n)});
                if (run.exitStatus != 0 || run.signal != 0 || !run.out.empty() || !run.err.empty()) {
                    std::lock_guard lock(mutex);
                    failedRuns.emplace(n, run);
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%d sends in %.2f s\n", sends, std::chrono::duration<double>(elapsed).count());

    for (const auto& [n, run] : failedRuns) {
        ADD_FAILURE() << "send " << n << ": status " << run.exitStatus << ", signal " << run.signal
                      << ", out " << run.out << ", err " << run.err;
    }

    const auto messages = receivers.messages(sends, 30s);
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(sends));
    std::vector<int> seen(sends, 0);
    int damaged = 0;
    for (const Bytes& message : messages) {
        // A stream starts with the packet's size; a datagram is the packet.
        const bool framed = message.size() >= 4 && message[0] == 0;
        const Bytes packet = framed ? Bytes(message.begin() + 4, message.end()) : message;
        const int n = numberOf(packet);
        const bool sizeRight =
            !framed || (message[1] << 16 | message[2] << 8 | message[3]) == static_cast<int>(packet.size());
        if (n < 0 || !sizeRight || framed != isTcp(n)) {
            ++damaged;
            continue;
        }
        ++seen[n];
    }
    EXPECT_EQ(damaged, 0);
    for (int n = 0; n < sends; ++n) {
        EXPECT_EQ(seen[n], 1) << "message " << n << (isTcp(n) ? " (tcp)" : " (udp)");
    }
}

}  // namespace
