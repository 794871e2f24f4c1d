// A TCP listener run on a thread of its own, recording every packet and
// event, and plain loopback clients that behave well or badly.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "oscnet/internal.h"
#include "oscnet/platform/sockets.h"
#include "oscnet/socket.h"
#include "oscnet/tcp_listener.h"
#include "support/receivers.h"

namespace listener_harness {

using testing_support::Bytes;
using namespace std::chrono_literals;

// A listener runs on its own thread, and its two callbacks append packets and events to one Record
// under a mutex, waking whoever waits. The test's thread sees that Record only through
// RunningListener: it waits for a condition, a closing or an opening, or takes a copy. The free
// functions are the client side, with blocking sockets that connect, send or reset, and framing
// helpers that build the bytes to send.
struct Received {
    Bytes Packet;
    osc::net::ConnectionId Connection = 0;
};

// An event with a copy of the bytes it showed, which the listener lends for
// the callback only.
struct RecordedEvent : osc::net::ConnectionEvent {
    Bytes Shown;
};

// What the listener gave so far.
struct Record {
    std::vector<Received> Packets;
    std::vector<RecordedEvent> Events;

    [[nodiscard]] std::size_t count(osc::net::ConnectionEventKind kind) const {
        std::size_t n = 0;
        for (const auto& event : Events) {
            n += event.Kind == kind ? 1 : 0;
        }
        return n;
    }
    // The event that closed `connection`, if it is closed.
    [[nodiscard]] const RecordedEvent* closing(osc::net::ConnectionId connection) const {
        return first(connection, [](const RecordedEvent& event) { return !event.Open; });
    }
    // The first event of `connection` that `wanted` holds for.
    [[nodiscard]] const RecordedEvent* first(osc::net::ConnectionId connection,
                                             const std::function<bool(const RecordedEvent&)>& wanted) const {
        for (const auto& event : Events) {
            if (event.Connection == connection && wanted(event)) {
                return &event;
            }
        }
        return nullptr;
    }
    [[nodiscard]] std::vector<Bytes> packetsOf(osc::net::ConnectionId connection) const {
        std::vector<Bytes> packets;
        for (const auto& packet : Packets) {
            if (packet.Connection == connection) {
                packets.push_back(packet.Packet);
            }
        }
        return packets;
    }
};

class RunningListener {
  public:
    explicit RunningListener(osc::net::TcpListenerOptions options, const char* address = "127.0.0.1") {
        auto listening = osc::net::TcpListener::listen(
            address, 0, options,
            [this](std::span<const std::uint8_t> packet, const osc::net::Endpoint&,
                   osc::net::ConnectionId id) {
                add([&](Record& record) {
                    record.Packets.push_back({Bytes(packet.begin(), packet.end()), id});
                });
            },
            [this](const osc::net::ConnectionEvent& event) {
                RecordedEvent recorded{event, Bytes(event.Seen.begin(), event.Seen.end())};
                recorded.Seen = {};
                add([&](Record& record) { record.Events.push_back(std::move(recorded)); });
            });
        if (!listening) {
            ADD_FAILURE() << osc::net::describe(listening.error());
            return;
        }
        listener_ = std::make_unique<osc::net::TcpListener>(std::move(listening.value()));
        const auto& local = listener_->localEndpoint();
        port_ = ntohs(local.family() == AF_INET
                          ? reinterpret_cast<const sockaddr_in*>(&local.Storage)->sin_port
                          : reinterpret_cast<const sockaddr_in6*>(&local.Storage)->sin6_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                if (!listener_->step(20ms)) {
                    ADD_FAILURE() << "step failed";
                    return;
                }
            }
        });
    }
    ~RunningListener() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    RunningListener(const RunningListener&) = delete;
    RunningListener& operator=(const RunningListener&) = delete;

    [[nodiscard]] int port() const { return port_; }

    // Waits until `done` holds for what was recorded (true), or for a long
    // time that only a hang exceeds (false).
    bool waitFor(const std::function<bool(const Record&)>& done, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(record_); });
    }
    // Waits for `connection` to close and gives the event that closed it.
    RecordedEvent closingOf(osc::net::ConnectionId connection) {
        RecordedEvent closed{};
        closed.Kind = osc::net::ConnectionEventKind::opened;
        waitFor([&](const Record& record) {
            const auto* event = record.closing(connection);
            if (event != nullptr) {
                closed = *event;
            }
            return event != nullptr;
        });
        return closed;
    }
    // The id of the n-th opened connection (from 0), once it is open.
    osc::net::ConnectionId opened(std::size_t n) {
        osc::net::ConnectionId id = 0;
        waitFor([&](const Record& record) {
            std::size_t seen = 0;
            for (const auto& event : record.Events) {
                if (event.Kind == osc::net::ConnectionEventKind::opened && seen++ == n) {
                    id = event.Connection;
                    return true;
                }
            }
            return false;
        });
        return id;
    }
    Record record() {
        std::lock_guard lock(mutex_);
        return record_;
    }

  private:
    void add(const std::function<void(Record&)>& change) {
        {
            std::lock_guard lock(mutex_);
            change(record_);
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        changed_.notify_all();
    }

    std::unique_ptr<osc::net::TcpListener> listener_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    Record record_;
    // Atomic because the destructor writes it while the listener's thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A blocking TCP connection to 127.0.0.1:port; noSocket (-1 under POSIX)
// when it fails.
inline osc::net::SocketHandle connectTo(int port) {
    namespace platform = osc::net::platform;
    const osc::net::SocketHandle fd = platform::openSocket(AF_INET, SOCK_STREAM, false);
    if (fd != osc::net::noSocket &&
        !platform::connectTo(fd, osc::net::ipv4Loopback(static_cast<std::uint16_t>(port)))) {
        platform::closeSocket(fd);
        return osc::net::noSocket;
    }
    return fd;
}

inline bool sendAll(osc::net::SocketHandle fd, const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = osc::net::platform::sendSome(fd, bytes.data() + sent, bytes.size() - sent, true);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Closes with a reset (RST) instead of an orderly end.
inline void resetClose(osc::net::SocketHandle fd) {
    const linger abort{1, 0};
    static_cast<void>(osc::net::platform::setOptionBytes(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort));
    osc::net::platform::closeSocket(fd);
}

// The size goes first as four bytes, highest first: a packet of 300 bytes begins 00 00 01 2c.
inline Bytes sizePrefixed(const Bytes& packet) {
    const auto size = static_cast<std::uint32_t>(packet.size());
    Bytes framed{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                 static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    framed.insert(framed.end(), packet.begin(), packet.end());
    return framed;
}

// END, the packet with END and ESC escaped, END.
inline Bytes slipFramed(const Bytes& packet) {
    Bytes framed{0xC0};
    for (const auto byte : packet) {
        // These two values would read as framing inside a packet, so each becomes a pair: 01 c0 is
        // sent as c0 01 db dc c0.
        if (byte == 0xC0 || byte == 0xDB) {
            framed.push_back(0xDB);
            framed.push_back(byte == 0xC0 ? 0xDC : 0xDD);
        } else {
            framed.push_back(byte);
        }
    }
    framed.push_back(0xC0);
    return framed;
}

// Takes its first argument by value, so the caller's bytes stay as they were; nested calls join
// several frames into one send.
inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace listener_harness
