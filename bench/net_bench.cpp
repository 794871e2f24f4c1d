// The network library beside liblo over loopback UDP, on the fader message
// "/mixer/fader1" ,f 0.75.
//
//   net_bench --instructions [MESSAGES [TASK...]]   (under callgrind: one dump
//                                        per task; TASKs: only those, e.g. server/vantrel)
//   net_bench --drops [SECONDS]           (natively: 200,000 messages a second)
//
// Receiving: the library's receiver takes a batch in one recvmmsg, reads each
// packet and calls a handler directly, or dispatches it, alone or through the
// Server object's loop; liblo's server takes one message per
// lo_server_recv and dispatches it to its one method. Only the receiving is
// counted: the datagrams are sent, 64 at a time, while collection is off.
// Sending: the library encodes each message into a slot of a reused batch
// and sends 64 in one sendmmsg; liblo sends each with lo_send. Allocations
// are counted in the measured parts only.
//
// --drops sends for SECONDS (default 2) at 200,000 messages a second, in
// bursts of 200 a millisecond, to each receiver in turn, both with an 8 MB
// receive buffer, and prints what arrived and what the kernel dropped.
#include <linux/sock_diag.h>
#include <lo/lo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/allocations.h"
#include "osc/message.h"
#include "osc/reader.h"
#include "osc/types.h"
#include "oscnet/descriptor.h"
#include "oscnet/dispatch.h"
#include "oscnet/loop.h"
#include "oscnet/serve.h"
#include "oscnet/server.h"
#include "oscnet/udp.h"

namespace {

constexpr std::size_t burst = 64;
const char* const faderAddress = "/mixer/fader1";

osc::Bytes faderPacket() {
    return osc::OSCMessage{faderAddress, {osc::OSCArg{0.75f, "f"}}}.ToBytes();
}

template <class T>
T take(osc::Result<T, osc::net::NetError> result) {
    if (!result) {
        std::fprintf(stderr, "net_bench: %s\n", osc::net::describe(result.error()).c_str());
        std::exit(1);
    }
    return std::move(result.value());
}

// The handler both receivers call: what a fader method does with its value.
struct Fader {
    double sum = 0;
    std::uint64_t calls = 0;
    void set(float value) {
        sum += value;
        ++calls;
    }
};

// One datagram read and handed on, as a fader method would take it.
void readFader(const osc::net::Datagram& datagram, Fader& fader) {
    const auto packet = osc::readPacket(datagram.Bytes);
    if (!packet) {
        return;
    }
    const auto* message = std::get_if<osc::MessageView>(&packet.value());
    if (message == nullptr || message->address() != faderAddress || message->typeTags() != "f") {
        return;
    }
    fader.set((*message->begin()).asFloat32().value_or(0.0f));
}

// The library's receive path: one batch, each packet read and handed on.
void receiveBatch(osc::net::UdpReceiver& receiver, Fader& fader) {
    for (const osc::net::Datagram& datagram : take(receiver.receive())) {
        readFader(datagram, fader);
    }
}

int faderMethod(const char*, const char*, lo_arg** argv, int, lo_message, void* data) {
    static_cast<Fader*>(data)->set(argv[0]->f);
    return 0;
}

void quietError(int, const char*, const char*) {}

struct LibloServer {
    lo_server server;
    Fader fader;
    LibloServer() : server(lo_server_new_with_proto(nullptr, LO_UDP, quietError)) {
        lo_server_add_method(server, faderAddress, "f", faderMethod, &fader);
    }
    ~LibloServer() { lo_server_free(server); }
    std::string address() const { return "127.0.0.1:" + std::to_string(lo_server_get_port(server)); }
};

// Callgrind collects only between on() and off(); allocations likewise.
struct Measured {
    std::uint64_t allocations = 0;
    std::uint64_t mark = 0;
    void on() {
        mark = bench::allocationCount();
        CALLGRIND_TOGGLE_COLLECT;
    }
    void off() {
        CALLGRIND_TOGGLE_COLLECT;
        allocations += bench::allocationCount() - mark;
    }
};

void report(const char* task, const Measured& measured, std::uint64_t messages, std::uint64_t handled) {
    std::printf("%s allocs %.3f handled %llu of %llu\n", task,
                static_cast<double>(measured.allocations) / static_cast<double>(messages),
                static_cast<unsigned long long>(handled), static_cast<unsigned long long>(messages));
}

// Sends `count` fader datagrams to `address` in bursts, calling `receive`
// between bursts with collection on.
template <class Receive>
Measured receiveTask(const std::string& address, std::uint64_t count, Receive&& receive) {
    auto sender = take(osc::net::UdpSender::dial(address));
    const osc::Bytes packet = faderPacket();
    std::vector<std::span<const std::uint8_t>> batch(burst, packet);
    Measured measured;
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;  // off while sending
    for (std::uint64_t sent = 0; sent < count; sent += burst) {
        take(sender.sendBatch(batch));
        measured.on();
        receive(burst);
        measured.off();
    }
    CALLGRIND_TOGGLE_COLLECT;
    return measured;
}

void receiveOurs(std::uint64_t count) {
    osc::net::ReceiverOptions options;
    options.BatchSize = burst;
    auto receiver = take(osc::net::UdpReceiver::bind("127.0.0.1:0", options));
    Fader fader;
    const auto address = osc::net::endpointText(receiver.local());
    receiveTask(address, burst, [&](std::size_t) { receiveBatch(receiver, fader); });  // warm
    fader = {};
    const Measured measured =
        receiveTask(address, count, [&](std::size_t) { receiveBatch(receiver, fader); });
    CALLGRIND_DUMP_STATS_AT("receive/vantrel");
    report("receive/vantrel", measured, count, fader.calls);
}

// The same batches served from a Loop (oscnet/serve.h): one run of the loop
// for each burst, which its last datagram stops, so that the loop's own
// cost (poll, the round, the step's call) is shared by the burst's messages.
void serveOurs(std::uint64_t count) {
    osc::net::ReceiverOptions options;
    options.BatchSize = burst;
    auto receiver = take(osc::net::UdpReceiver::bind("127.0.0.1:0", options));
    Fader fader;
    osc::net::Loop loop;
    std::size_t left = 0;
    osc::net::serve(
        loop, receiver,
        [&](const osc::net::Datagram& datagram) {
            readFader(datagram, fader);
            if (--left == 0) {
                loop.stop();
            }
        },
        [](const osc::net::NetError& error) {
            std::fprintf(stderr, "net_bench: %s\n", osc::net::describe(error).c_str());
            std::exit(1);
        });
    const auto each = [&](std::size_t messages) {
        left = messages;
        take(loop.run());
    };
    const auto address = osc::net::endpointText(receiver.local());
    receiveTask(address, burst, each);  // warm
    fader = {};
    const Measured measured = receiveTask(address, count, each);
    CALLGRIND_DUMP_STATS_AT("serve/vantrel");
    report("serve/vantrel", measured, count, fader.calls);
}

// The same batches through the dispatcher, one method at the fader's address
// for its type tags, as liblo's server has.
void dispatchOurs(std::uint64_t count) {
    osc::net::ReceiverOptions options;
    options.BatchSize = burst;
    auto receiver = take(osc::net::UdpReceiver::bind("127.0.0.1:0", options));
    Fader fader;
    osc::net::Dispatcher dispatcher;
    dispatcher.add(faderAddress, "f",
                   [&fader](const osc::MessageView& message, osc::TimeTag, const osc::net::Origin&) {
                       fader.set((*message.begin()).asFloat32().value_or(0.0f));
                       return true;
                   });
    const auto each = [&](std::size_t) {
        for (const osc::net::Datagram& datagram : take(receiver.receive())) {
            (void)dispatcher.dispatch(datagram.Bytes, osc::net::Origin::udp(datagram.Sender, receiver));
        }
    };
    const auto address = osc::net::endpointText(receiver.local());
    receiveTask(address, burst, each);  // warm
    fader = {};
    const Measured measured = receiveTask(address, count, each);
    CALLGRIND_DUMP_STATS_AT("dispatch/vantrel");
    report("dispatch/vantrel", measured, count, fader.calls);
}

// The same through the Server object, as a program built on it runs: its
// loop wakes with 64 datagrams waiting, its receiver takes them in one
// recvmmsg and its dispatcher gives each, with its Origin, to the one method.
// A step of the loop's own (on an eventfd that is always readable, watched
// after the receiver) sends the next 64 with collection off, so each round
// measures one wake-up: the poll's return, the receive and the dispatches.
struct ServedRun {
    Measured measured;
    std::uint64_t handled = 0;
};

ServedRun serverRun(std::uint64_t count) {
    osc::net::ServerOptions options;
    options.Host = "127.0.0.1";
    options.Udp.BatchSize = burst;
    auto server = take(osc::net::Server::open(options));
    Fader fader;
    server.dispatcher().add(faderAddress, "f",
                            [&fader](const osc::MessageView& message, osc::TimeTag, const osc::net::Origin&) {
                                fader.set((*message.begin()).asFloat32().value_or(0.0f));
                                return true;
                            });
    auto sender = take(osc::net::UdpSender::dial(osc::net::endpointText(server.udp()->local())));
    const osc::Bytes packet = faderPacket();
    const std::vector<std::span<const std::uint8_t>> batch(burst, packet);
    const osc::net::Descriptor alwaysReady(::eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC));
    ServedRun run;
    std::uint64_t sent = 0;
    bool collecting = false;
    server.loop().watch(alwaysReady.fd(), [&] {
        if (collecting) {
            run.measured.off();
            collecting = false;
        }
        if (sent >= count) {
            server.stop();
            return;
        }
        take(sender.sendBatch(batch));
        sent += burst;
        run.measured.on();
        collecting = true;
    });
    take(server.run());
    run.handled = fader.calls;
    return run;
}

void serverOurs(std::uint64_t count) {
    serverRun(burst);  // warm
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;  // off while sending
    const ServedRun run = serverRun(count);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("server/vantrel");
    report("server/vantrel", run.measured, count, run.handled);
}

void receiveLiblo(std::uint64_t count) {
    LibloServer liblo;
    const auto each = [&](std::size_t messages) {
        for (std::size_t index = 0; index < messages; ++index) {
            lo_server_recv(liblo.server);
        }
    };
    receiveTask(liblo.address(), burst, each);  // warm
    liblo.fader = {};
    const Measured measured = receiveTask(liblo.address(), count, each);
    CALLGRIND_DUMP_STATS_AT("receive/liblo");
    report("receive/liblo", measured, count, liblo.fader.calls);
}

// A socket that takes the sent datagrams and is never read (the kernel
// drops what does not fit; the senders cannot tell).
osc::net::UdpReceiver sink() {
    return take(osc::net::UdpReceiver::bind("127.0.0.1:0"));
}

void sendOurs(std::uint64_t count) {
    const auto target = sink();
    auto sender = take(osc::net::UdpSender::dial(osc::net::endpointText(target.local())));
    const osc::OSCMessage message{faderAddress, {osc::OSCArg{0.75f, "f"}}};
    std::vector<std::array<std::uint8_t, 64>> slots(burst);
    std::vector<std::span<const std::uint8_t>> batch(burst);
    const auto sendAll = [&](std::uint64_t messages) {
        for (std::uint64_t sent = 0; sent < messages; sent += burst) {
            for (std::size_t index = 0; index < burst; ++index) {
                batch[index] = osc::encodeInto(message, slots[index]).value();
            }
            take(sender.sendBatch(batch));
        }
    };
    sendAll(burst);  // warm
    Measured measured;
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    measured.on();
    sendAll(count);
    measured.off();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("send/vantrel");
    report("send/vantrel", measured, count, count);
}

void sendLiblo(std::uint64_t count) {
    const auto target = sink();
    const lo_address address = lo_address_new("127.0.0.1", std::to_string(target.port()).c_str());
    lo_send(address, faderAddress, "f", 0.75f);  // warm
    Measured measured;
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    measured.on();
    for (std::uint64_t sent = 0; sent < count; ++sent) {
        lo_send(address, faderAddress, "f", 0.75f);
    }
    measured.off();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("send/liblo");
    report("send/liblo", measured, count, count);
    lo_address_free(address);
}

// ---- Drops at a fixed rate ----

constexpr int rate = 200'000;
constexpr int bufferBytes = 8 << 20;

std::uint32_t socketDrops(int fd) {
    std::uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memory;
    return ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) == 0 ? memory[SK_MEMINFO_DROPS] : 0;
}

std::uint64_t sendAtRate(const std::string& address, int seconds) {
    auto sender = take(osc::net::UdpSender::dial(address));
    const osc::Bytes packet = faderPacket();
    constexpr int perMillisecond = rate / 1000;
    std::vector<std::span<const std::uint8_t>> batch(perMillisecond, packet);
    std::uint64_t sent = 0;
    auto next = std::chrono::steady_clock::now();
    for (int tick = 0; tick < seconds * 1000; ++tick) {
        sent += take(sender.sendBatch(batch));
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
    }
    return sent;
}

void printDrops(const char* who, std::uint64_t sent, std::uint64_t received, std::uint64_t dropped,
                int buffer) {
    std::printf("drops/%s sent %llu received %llu dropped %llu buffer %d\n", who,
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(received),
                static_cast<unsigned long long>(dropped), buffer);
}

int drops(int seconds) {
    {
        osc::net::ReceiverOptions options;
        options.ReceiveBufferSize = bufferBytes;
        options.BatchSize = 64;
        auto receiver = take(osc::net::UdpReceiver::bind("127.0.0.1:0", options));
        Fader fader;
        std::atomic<bool> stopping{false};
        std::thread reader([&] {
            while (!stopping.load()) {
                pollfd waiting{receiver.fd(), POLLIN, 0};
                if (::poll(&waiting, 1, 50) == 1) {
                    receiveBatch(receiver, fader);
                }
            }
        });
        const auto sent = sendAtRate(osc::net::endpointText(receiver.local()), seconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stopping = true;
        reader.join();
        printDrops("vantrel", sent, fader.calls, receiver.drops(), receiver.receiveBufferSize());
    }
    {
        LibloServer liblo;
        const int fd = lo_server_get_socket_fd(liblo.server);
        const int asked = bufferBytes;
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
        }
        int given = 0;
        socklen_t length = sizeof given;
        ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &given, &length);
        std::atomic<bool> stopping{false};
        std::thread reader([&] {
            while (!stopping.load()) {
                lo_server_recv_noblock(liblo.server, 50);
            }
        });
        const auto sent = sendAtRate(liblo.address(), seconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stopping = true;
        reader.join();
        printDrops("liblo", sent, liblo.fader.calls, socketDrops(fd), given);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "--instructions";
    if (mode == "--drops") {
        return drops(argc >= 3 ? std::stoi(argv[2]) : 2);
    }
    const std::uint64_t messages = argc >= 3 ? std::stoull(argv[2]) : 6400;
    const std::uint64_t count = (messages + burst - 1) / burst * burst;
    std::printf("messages %llu\n", static_cast<unsigned long long>(count));
    // The tasks named after the count, or every one: a run of one task alone
    // is what strace counts the system calls of (bench/portable.sh).
    const std::vector<std::string> only(argv + std::min(argc, 3), argv + argc);
    const auto run = [&](const char* task, void (*measure)(std::uint64_t)) {
        if (only.empty() || std::find(only.begin(), only.end(), task) != only.end()) {
            measure(count);
        }
    };
    run("receive/vantrel", receiveOurs);
    run("serve/vantrel", serveOurs);
    run("dispatch/vantrel", dispatchOurs);
    run("server/vantrel", serverOurs);
    run("receive/liblo", receiveLiblo);
    run("send/vantrel", sendOurs);
    run("send/liblo", sendLiblo);
    return 0;
}
