#include "cmd/vantrel-dump/listening.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/vantrel-dump/complaints.h"
#include "cmd/vantrel-dump/output.h"
#include "cmd/vantrel-dump/printer.h"
#include "cmd/vantrel-dump/stopsignals.h"
#include "cmd/vantrel-dump/system.h"
#include "osc/framing.h"
#include "oscnet/error.h"
#include "oscnet/loop.h"
#include "oscnet/serve.h"
#include "oscnet/tcp_listener.h"
#include "oscnet/udp.h"

namespace vantrel::dump {
namespace {

using Clock = Complaints::Clock;

// Datagrams taken by one recvmmsg: enough that a burst costs few system
// calls, few enough that the output of one batch is flushed soon.
constexpr std::size_t datagramsPerBatch = 64;
// UDP's length field has 16 bits, so no ordinary datagram is larger. It also sizes the SLIP
// buffer, since decoding a frame never makes it longer.
constexpr std::size_t largestDatagram = 65535;
// A TCP connection holds a buffer of the largest packet; with the cap on
// connections, what the network can make this program hold is bounded
// (64 MiB).
constexpr std::size_t largestStreamPacket = std::size_t{1} << 20;
constexpr std::size_t mostConnections = 64;
// A peer that starts a frame and never ends it gives up its place.
constexpr std::chrono::seconds partialFrameLimit{10};

// Why the loop ended, before the exit status is chosen.
enum class Ending { count, idle, signal, readerGone, outputFailed, receiveFailed };

// One run's state. Everything happens on the loop's thread: the receivers'
// steps, the timer of --idle, and the stop that a signal asks for.
struct Run {
    const DumpOptions& options;
    osc::net::Loop loop;
    StopSignals signals;
    Complaints complaints;
    Printer printer;
    StandardOutput output{STDOUT_FILENO};
    Clock::time_point lastPacket = Clock::now();
    // Whether something arrived in the batch under way, and when.
    bool batchOpen = false;
    osc::TimeTag batchArrival{};
    std::optional<Ending> ending;

    explicit Run(const DumpOptions& o) : options(o), signals(loop), printer(o, complaints) {}

    // Wall-clock time for the tag given to the printer; deadlines are reckoned on Clock instead.
    osc::TimeTag now() const { return osc::TimeTag::fromTimePoint(std::chrono::system_clock::now()); }

    // Ends the run for the first reason given, once the callback under way
    // has returned.
    void end(Ending why) {
        if (!ending) {
            ending = why;
        }
        loop.stop();
    }

    // Something arrived: it puts off --idle. One time for the batch: its
    // packets arrived while this program was not reading.
    void arrived() {
        if (batchOpen) {
            return;
        }
        batchOpen = true;
        lastPacket = Clock::now();
        batchArrival = now();
    }

    // A batch was read: what it printed is written in one go.
    void batchRead() {
        if (batchOpen) {
            batchOpen = false;
            endBatch();
        }
    }

    // Writes what the batch printed; ends the run if it must end.
    void endBatch() {
        const auto outcome = output.flush(StopSignals::insisted());
        if (outcome == WriteOutcome::readerGone) {
            end(Ending::readerGone);
        } else if (outcome == WriteOutcome::failed) {
            end(Ending::outputFailed);
        } else if (printer.done()) {
            end(Ending::count);
        }
    }

    void receiveFailed(const osc::net::NetError& error) {
        complaints.note(osc::net::describe(error), Clock::now());
        end(Ending::receiveFailed);
    }

    // --idle: a timer for the end of the quiet time after the last packet,
    // which puts itself off while packets arrive (no timer per packet).
    void watchIdle() {
        if (!options.Idle) {
            return;
        }
        const auto quietUntil = lastPacket + *options.Idle;
        const auto left = quietUntil - Clock::now();
        if (left <= Clock::duration::zero()) {
            end(Ending::idle);
            return;
        }
        loop.after(left, [this] { watchIdle(); });
    }

    // Serves what is watched until the run ends.
    void serve() {
        watchIdle();
        if (const auto ran = loop.run(); !ran) {
            receiveFailed(ran.error());
        }
        if (!ending) {
            ending = Ending::signal;  // nothing else stops the loop
        }
    }
};

// What to bind: the host given; else a group's own address, so that only
// the group's datagrams arrive (where the system binds one; else every
// interface of the group's family); else every interface.
std::string hostPort(const DumpOptions& options) {
    const std::string port = std::to_string(options.Port);
    const std::string wildcard = options.Group.find(':') != std::string::npos ? "::" : "0.0.0.0";
    const std::string& group = bindsGroupAddress() ? options.Group : wildcard;
    const std::string& host = options.Host.empty() && !options.Group.empty() ? group : options.Host;
    if (host.find(':') != std::string::npos) {
        return "[" + host + "]:" + port;
    }
    return host + ":" + port;
}

// With port 0 the kernel picks the port, so the user has to be told which one it was. A negative
// receiveBuffer, as TCP passes, means there is no size to compare.
void announce(const DumpOptions& options, std::string_view network, const osc::net::Endpoint& local,
              int receiveBuffer) {
    if (options.Port == 0) {
        writeStandardError("vantrel-dump: listening on " + std::string(network) + " " +
                           osc::net::endpointText(local) + "\n");
    }
    if (receiveBuffer >= 0 && static_cast<std::size_t>(receiveBuffer) < options.ReceiveBuffer) {
        writeStandardError("vantrel-dump: receive buffer of " + std::to_string(options.ReceiveBuffer) +
                           " bytes asked for, the kernel gave " + std::to_string(receiveBuffer) +
                           " (net.core.rmem_max limits it)\n");
    }
}

// The exit status of a run that could not start listening.
std::optional<int> cannotListen(const std::string& why) {
    writeStandardError("vantrel-dump: " + why + "\n");
    return exitCannotListen;
}

std::optional<unsigned> interfaceIndex(const std::string& name) {
    if (name.empty()) {
        return 0U;
    }
    if (const unsigned index = interfaceByName(name); index != 0) {
        return index;
    }
    unsigned index = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
    if (error == std::errc{} && end == name.data() + name.size()) {
        return index;
    }
    return std::nullopt;
}

// The packets in one datagram: itself, or its SLIP frames. An empty datagram
// holds no packet, as a size of 0 on a TCP stream does not: it is skipped.
void printDatagram(Run& run, const osc::net::Datagram& datagram, osc::TimeTag time, Clock::time_point now,
                   std::vector<std::uint8_t>& slipBuffer) {
    const Arrival arrival{time, datagram.Sender, now};
    if (datagram.Size == 0 && !datagram.Truncated) {
        return;
    }
    if (datagram.Truncated) {
        run.printer.refuseUnread("datagram of " + std::to_string(datagram.Size) +
                                     " bytes, more than the largest read (" +
                                     std::to_string(largestDatagram) + " bytes)",
                                 arrival);
        return;
    }
    if (run.options.StreamFraming != Framing::slip) {
        run.printer.print(datagram.Bytes, arrival, run.output.pending());
        return;
    }
    osc::SlipDecoder decoder(slipBuffer);
    auto rest = datagram.Bytes;
    while (!rest.empty()) {
        const auto step = decoder.feed(rest);
        rest = rest.subspan(step.Consumed);
        if (!step.Packet) {
            continue;
        }
        if (*step.Packet) {
            run.printer.print(step.Packet->value(), arrival, run.output.pending());
        } else {
            run.printer.refuse(osc::describe(step.Packet->error().Code), step.Packet->error().Offset,
                               datagram.Bytes, arrival);
        }
    }
    if (const auto end = decoder.finish(); !end) {
        run.printer.refuse(osc::describe(end.error().Code), end.error().Offset, datagram.Bytes, arrival);
    }
}

void receiveUdp(Run& run, osc::net::UdpReceiver& receiver) {
    std::vector<std::uint8_t> slipBuffer(run.options.StreamFraming == Framing::slip ? largestDatagram : 0);
    osc::net::serve(
        run.loop, receiver,
        [&run, &slipBuffer](const osc::net::Datagram& datagram) {
            // Empty datagrams are no packets: they neither print nor put off
            // --idle. Past the count, the rest of the batch is not printed.
            if ((datagram.Size == 0 && !datagram.Truncated) || run.printer.done()) {
                return;
            }
            run.arrived();
            printDatagram(run, datagram, run.batchArrival, run.lastPacket, slipBuffer);
        },
        [&run](const osc::net::NetError& error) { run.receiveFailed(error); }, [&run] { run.batchRead(); });
    run.serve();
    run.loop.unwatch(receiver.fd());
}

void noteConnectionEvent(Run& run, const osc::net::ConnectionEvent& event) {
    using Kind = osc::net::ConnectionEventKind;
    const auto peer = event.Peer.Length > 0 ? osc::net::endpointText(event.Peer) : std::string("a peer");
    std::string line;
    switch (event.Kind) {
        case Kind::opened:
        case Kind::ended:
        case Kind::disconnected:
            return;
        case Kind::badFrame:
            // A SLIP stream goes on at its next END; a size-prefixed one cannot.
            run.complaints.malformedFrame(
                peer,
                std::string(osc::describe(event.Frame->Code)) + (event.Open ? "" : " (connection closed)"),
                event.Frame->Offset, event.SeenOffset, event.Seen, Clock::now());
            return;
        case Kind::failed:
        case Kind::descriptorsExhausted:
            line = std::string(osc::net::describe(event.Kind)) + " (" + peer +
                   "): " + std::strerror(event.SystemError);
            break;
        default:
            line = std::string(osc::net::describe(event.Kind)) + " (" + peer + ")";
            break;
    }
    run.complaints.note(line, Clock::now());
}

// Listens and runs; the exit status when it could not listen.
std::optional<int> listenTcp(Run& run) {
    osc::net::TcpListenerOptions limits;
    limits.MaxPacketSize = largestStreamPacket;
    limits.Framing = run.options.StreamFraming;
    limits.MaxConnections = mostConnections;
    limits.PartialFrameTimeout = partialFrameLimit;
    auto onPacket = [&run](std::span<const std::uint8_t> packet, const osc::net::Endpoint& peer,
                           osc::net::ConnectionId) {
        run.arrived();
        run.printer.print(packet, Arrival{run.now(), peer, run.lastPacket}, run.output.pending());
    };
    auto onEvent = [&run](const osc::net::ConnectionEvent& event) { noteConnectionEvent(run, event); };
    auto listener = osc::net::TcpListener::listen(run.options.Host.empty() ? "::" : run.options.Host,
                                                  run.options.Port, limits, onPacket, onEvent);
    if (!listener && run.options.Host.empty()) {
        listener = osc::net::TcpListener::listen("0.0.0.0", run.options.Port, limits, onPacket, onEvent);
    }
    if (!listener) {
        return cannotListen(osc::net::describe(listener.error()));
    }
    auto& tcp = listener.value();
    announce(run.options, "tcp", tcp.localEndpoint(), -1);
    // The listener's descriptor is readable at its next timeout too (a timer
    // in its set), so the loop serves its timeouts as it serves its packets.
    osc::net::serve(
        run.loop, tcp, [&run](const osc::net::NetError& error) { run.receiveFailed(error); },
        [&run](std::size_t) {
            run.batchOpen = false;
            run.endBatch();
        });
    run.serve();
    run.loop.unwatch(tcp.fd());
    return std::nullopt;
}

// `drops` is left empty where the system does not count what it dropped.
std::optional<int> listenUdp(Run& run, std::optional<std::uint64_t>& drops) {
    osc::net::ReceiverOptions receiving;
    receiving.MaxPacketSize = largestDatagram;
    receiving.BatchSize = datagramsPerBatch;
    receiving.ReceiveBufferSize = static_cast<int>(run.options.ReceiveBuffer);
    receiving.ReuseAddress = !run.options.Group.empty();
    auto bound = osc::net::UdpReceiver::bind(hostPort(run.options), receiving);
    if (!bound && run.options.Host.empty() && run.options.Group.empty()) {
        // A system without IPv6 takes every interface as IPv4 alone.
        receiving.Family = osc::net::Family::ipv4;
        bound = osc::net::UdpReceiver::bind(hostPort(run.options), receiving);
    }
    if (!bound) {
        return cannotListen(osc::net::describe(bound.error()));
    }
    auto& receiver = bound.value();
    if (!run.options.Group.empty()) {
        const auto index = interfaceIndex(run.options.Interface);
        if (!index) {
            return cannotListen("join " + run.options.Group + ": no interface \"" + run.options.Interface +
                                "\"");
        }
        if (const auto joined = receiver.join(run.options.Group, *index); !joined) {
            return cannotListen(osc::net::describe(joined.error()));
        }
    }
    announce(run.options, "udp", receiver.local(), grantedReceiveBuffer(receiver.receiveBufferSize()));
    receiveUdp(run, receiver);
    if (receiver.dropsKnown()) {
        drops = receiver.drops();
    }
    return std::nullopt;
}

// Only a failed write or a failed receive counts as a run failure. The receive error prints
// nothing here because the loop has already noted it.
int exitStatus(Run& run) {
    switch (*run.ending) {
        case Ending::count:
        case Ending::idle:
        case Ending::signal:
        case Ending::readerGone:
            return exitDone;
        case Ending::outputFailed:
            writeStandardError(std::string("vantrel-dump: write to standard output: ") +
                               std::strerror(run.output.errorNumber()) + "\n");
            return exitRunFailure;
        case Ending::receiveFailed:
            break;
    }
    return exitRunFailure;
}

}  // namespace

int listenAndPrint(const DumpOptions& options) {
    auto run = std::make_unique<Run>(options);
    std::optional<std::uint64_t> drops;
    const auto failedToListen = options.Transport == Protocol::udp ? listenUdp(*run, drops) : listenTcp(*run);
    if (failedToListen) {
        return *failedToListen;
    }
    if (run->ending != Ending::readerGone && run->ending != Ending::outputFailed) {
        static_cast<void>(run->output.flush(StopSignals::insisted()));
    }
    run->complaints.finish();
    const std::uint64_t printed = run->printer.printed();
    const std::string_view noun = options.Form == OutputForm::hex ? " packet" : " message";
    std::string summary = "vantrel-dump: " + std::to_string(printed) + std::string(noun) +
                          (printed == 1 ? "" : "s") + " printed, " +
                          std::to_string(run->complaints.malformedCount()) + " malformed";
    if (options.Transport == Protocol::udp) {
        summary +=
            drops ? ", " + std::to_string(*drops) + " dropped by the kernel" : ", kernel drops not known";
    }
    writeStandardError(summary + "\n");
    return exitStatus(*run);
}

}  // namespace vantrel::dump
