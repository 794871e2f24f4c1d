#include "oscnet/tcp_listener.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <new>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "osc/framing.h"
#include "oscnet/address.h"
#include "oscnet/descriptor.h"
#include "oscnet/internal.h"
#include "oscnet/platform/readiness.h"
#include "oscnet/platform/sockets.h"
#include "oscnet/socket.h"
#include "oscnet/stream_decoder.h"

namespace osc::net {
inline namespace v0_3 {
namespace {

using Clock = std::chrono::steady_clock;

// One read takes at most this much from one connection, so that a peer with
// much to send gets its turn and no more before the others.
constexpr std::size_t readChunk = 65536;
// Connections accepted in one step at most, so that a flood of connections
// cannot starve the open ones.
constexpr std::size_t acceptsPerStep = 64;
constexpr std::size_t eventsPerWait = 256;
// Without its reserved descriptor the listener cannot shed a connection when
// descriptors run out; it stops watching the listening socket and tries to
// get the reserve back this often.
constexpr std::chrono::milliseconds reserveRetry{100};
// The readiness key of the listening socket: no connection's key, whose low
// half is its slot, one per open descriptor, far below 0xfffffffe (the
// backend's own timer may take that one, platform/readiness.h).
constexpr std::uint64_t listeningKey = ~std::uint64_t{0};

NetError listenError(const Endpoint& local, int error) {
    return systemError(Operation::listen, Network::tcp, endpointText(local), error);
}

// A frame handed to the socket in up to two pieces: a size prefix and the
// packet, or a SLIP frame alone.
struct FramePieces {
    std::array<std::uint8_t, sizePrefixLength> Prefix{};
    std::array<std::span<const std::uint8_t>, 2> Pieces{};
    std::size_t Count = 0;

    [[nodiscard]] std::size_t size() const noexcept {
        std::size_t total = 0;
        for (std::size_t i = 0; i < Count; ++i) {
            total += Pieces[i].size();
        }
        return total;
    }
};

// Writes what the socket takes now of `pieces`, never blocking and never
// raising SIGPIPE. The bytes written, or -1 with platform::lastError()
// set; a full socket is 0.
std::ptrdiff_t writeNow(SocketHandle fd, std::span<const std::span<const std::uint8_t>> pieces) noexcept {
    for (;;) {
        const std::ptrdiff_t written = platform::sendPiecesNow(fd, pieces);
        if (written >= 0) {
            return written;
        }
        const int error = platform::lastError();
        if (error == platform::wouldBlock || error == EWOULDBLOCK) {
            return 0;
        }
        if (error != platform::interrupted) {
            return -1;
        }
    }
}

ConnectionEvent eventOf(ConnectionEventKind kind) noexcept {
    ConnectionEvent event;
    event.Kind = kind;
    event.Open = kind == ConnectionEventKind::opened;
    return event;
}

// A peer as accept gave it, an IPv4 peer of a dual-stack socket as the IPv4
// address it is.
Endpoint plainPeer(const Endpoint& accepted) noexcept {
    if (accepted.family() != AF_INET6) {
        return accepted;
    }
    const auto& v6 = *reinterpret_cast<const sockaddr_in6*>(&accepted.Storage);
    return ipv6Endpoint(v6.sin6_addr, v6.sin6_scope_id, ntohs(v6.sin6_port));
}

Descriptor openReserve() noexcept {
    return Descriptor(platform::openSpareDescriptor());
}

}  // namespace

std::string_view describe(ConnectionEventKind kind) noexcept {
    switch (kind) {
        case ConnectionEventKind::opened:
            return "opened";
        case ConnectionEventKind::ended:
            return "ended";
        case ConnectionEventKind::badFrame:
            return "bad frame";
        case ConnectionEventKind::failed:
            return "failed";
        case ConnectionEventKind::idleTimeout:
            return "idle too long";
        case ConnectionEventKind::partialTimeout:
            return "incomplete frame too long";
        case ConnectionEventKind::disconnected:
            return "disconnected";
        case ConnectionEventKind::refused:
            return "refused: too many connections";
        case ConnectionEventKind::descriptorsExhausted:
            return "descriptors exhausted";
        case ConnectionEventKind::evicted:
            return "evicted";
    }
    return "unknown";
}

// One accepted connection. Its own name: osc::net::Connection is the dialed
// connection of oscnet/dial.h, and two classes of one name break the program.
struct AcceptedConnection {
    Descriptor Socket;
    ConnectionId Id = 0;
    Endpoint Peer{};
    std::unique_ptr<std::uint8_t[]> Buffer;
    std::optional<internal::StreamDecoder> Stream;
    Clock::time_point LastRead{};
    // When the handler was last given a packet of this connection: what
    // choosing a connection to evict goes by.
    std::optional<Clock::time_point> LastDelivered;
    // The open frame: where it starts in the stream, and when it began.
    std::optional<std::size_t> FrameStart;
    std::optional<Clock::time_point> FrameStarted;
    bool Closing = false;  // disconnect() was called from a handler
    // Frames written by send() that the socket has not taken yet: the bytes
    // from QueueStart on. Watched for writing only while there are any.
    std::vector<std::uint8_t> Queue;
    std::size_t QueueStart = 0;
    bool WatchingWrites = false;
    int WriteError = 0;  // a write failed: every later send fails with it
    // The peer ended its stream with frames still queued for it: nothing
    // more is read or taken, and the connection closes (`ended`) once the
    // queue has gone out, or a write has failed.
    bool Draining = false;

    [[nodiscard]] std::size_t queued() const noexcept { return Queue.size() - QueueStart; }
};

struct TcpListener::State {
    TcpListenerOptions Options;
    PacketHandler OnPacket;
    OriginPacketHandler OnOriginPacket;
    ConnectionEventHandler OnEvent;
    TcpListener* Self = nullptr;  // the listener as step() was called on it, for origins
    Endpoint Local{};
    Descriptor Listening;
    platform::ReadinessPointer Watching;  // what tells which sockets are ready
    Descriptor Reserve;
    bool Rescheduling = false;  // expire() sets the deadline once, when it is done
    bool AcceptPaused = false;  // the listening socket is not watched
    std::vector<AcceptedConnection> Slots;
    std::vector<std::uint32_t> FreeSlots;
    std::unordered_map<ConnectionId, std::uint32_t> ById;  // the open connections' slots
    std::vector<std::uint8_t> Scratch;                     // a SLIP frame being sent
    std::uint64_t SendsRefused = 0;
    std::size_t Queued = 0;
    std::vector<ConnectionId> PendingDisconnects;
    std::size_t Open = 0;
    std::uint64_t Sequence = 0;
    bool InStep = false;
    std::size_t Delivered = 0;
    std::optional<Clock::time_point> NextCheck;
    std::unique_ptr<std::uint8_t[]> ReadBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(readChunk);
    std::array<platform::ReadyEvent, eventsPerWait> Ready{};

    void emit(const ConnectionEvent& event) const {
        if (OnEvent) {
            OnEvent(event);
        }
    }

    void schedule(Clock::time_point when) noexcept {
        if (!NextCheck || when < *NextCheck) {
            NextCheck = when;
            if (!Rescheduling) {
                setTimer();
            }
        }
    }

    // Tells the readiness backend of NextCheck, or that there is none.
    void setTimer() noexcept { platform::setDeadline(*Watching, NextCheck); }

    // The connection of a readiness key: its slot in the low 32 bits, the low 32
    // bits of its id above, so that an event for a closed connection whose
    // slot was taken again finds nothing.
    static std::uint64_t keyOf(const AcceptedConnection& connection, std::uint32_t slot) noexcept {
        return (connection.Id << 32) | slot;
    }

    AcceptedConnection* fromKey(std::uint64_t key) noexcept {
        const auto slot = static_cast<std::size_t>(key & 0xffffffffU);
        if (slot >= Slots.size() || Slots[slot].Id == 0 ||
            keyOf(Slots[slot], static_cast<std::uint32_t>(slot)) != key) {
            return nullptr;
        }
        return &Slots[slot];
    }

    AcceptedConnection* find(ConnectionId id) noexcept {
        const auto open = ById.find(id);
        return open == ById.end() ? nullptr : &Slots[open->second];
    }

    [[nodiscard]] std::uint32_t slotOf(const AcceptedConnection& connection) const noexcept {
        return static_cast<std::uint32_t>(&connection - Slots.data());
    }

    NetError writeError(const AcceptedConnection* connection, int error) const {
        std::string where = endpointText(Local);
        if (connection != nullptr) {
            where += "->" + endpointText(connection->Peer);
        }
        return systemError(Operation::write, Network::tcp, std::move(where), error);
    }

    // Watches the connection for writing as well as reading while its queue
    // holds bytes, so that an idle writable socket never wakes the loop.
    void watchWrites(AcceptedConnection& connection, bool on) noexcept {
        if (connection.WatchingWrites == on) {
            return;
        }
        if (platform::changeWatch(*Watching, connection.Socket.fd(), keyOf(connection, slotOf(connection)),
                                  on)) {
            connection.WatchingWrites = on;
        }
    }

    void dropQueue(AcceptedConnection& connection) noexcept {
        Queued -= connection.queued();
        std::vector<std::uint8_t>().swap(connection.Queue);
        connection.QueueStart = 0;
    }

    // Keeps what the socket did not take, the queue's memory growing to
    // MaxQueuedBytes at most.
    void enqueue(AcceptedConnection& connection, const FramePieces& frame, std::size_t written) {
        auto& queue = connection.Queue;
        if (connection.QueueStart > 0) {
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(connection.QueueStart));
            connection.QueueStart = 0;
        }
        const std::size_t rest = frame.size() - written;
        if (queue.capacity() < queue.size() + rest) {
            queue.reserve(
                std::min(Options.MaxQueuedBytes, std::max(queue.size() + rest, 2 * queue.capacity())));
        }
        for (std::size_t i = 0; i < frame.Count; ++i) {
            auto piece = frame.Pieces[i];
            const std::size_t skipped = std::min(written, piece.size());
            written -= skipped;
            queue.insert(queue.end(), piece.begin() + static_cast<std::ptrdiff_t>(skipped), piece.end());
        }
        Queued += rest;
    }

    // The frame of `packet` as the connection's stream is framed.
    std::optional<int> frameOf(const AcceptedConnection& connection, std::span<const std::uint8_t> packet,
                               FramePieces& frame) {
        const auto framing = connection.Stream->framing();
        if (framing == StreamFraming::sizePrefix) {
            if (!writeSizePrefix(packet.size(), frame.Prefix)) {
                return EMSGSIZE;
            }
            frame.Pieces = {std::span<const std::uint8_t>(frame.Prefix), packet};
            frame.Count = 2;
            return std::nullopt;
        }
        if (framing != StreamFraming::slip) {
            return EINVAL;  // its first byte has not come: the framing is not known yet
        }
        Scratch.resize(slipFrameSize(packet));
        const auto encoded = slipEncodeInto(packet, Scratch);
        if (!encoded) {
            return EMSGSIZE;
        }
        frame.Pieces[0] = encoded.value();
        frame.Count = 1;
        return std::nullopt;
    }

    Status send(ConnectionId id, std::span<const std::uint8_t> packet) {
        auto* connection = find(id);
        if (connection == nullptr || connection->Closing || connection->Draining) {
            return writeError(connection, ENOTCONN);
        }
        if (connection->WriteError != 0) {
            return writeError(connection, connection->WriteError);
        }
        FramePieces frame;
        if (const auto fault = frameOf(*connection, packet, frame)) {
            return writeError(connection, *fault);
        }
        const std::size_t pending = connection->queued();
        if (frame.size() > Options.MaxQueuedBytes - std::min(pending, Options.MaxQueuedBytes)) {
            ++SendsRefused;
            return writeError(connection, ENOBUFS);
        }
        std::size_t written = 0;
        if (pending == 0) {
            const std::ptrdiff_t taken =
                writeNow(connection->Socket.fd(), std::span(frame.Pieces.data(), frame.Count));
            if (taken < 0) {
                connection->WriteError = platform::lastError();
                return writeError(connection, connection->WriteError);
            }
            written = static_cast<std::size_t>(taken);
        }
        if (written < frame.size()) {
            try {
                enqueue(*connection, frame, written);
            } catch (const std::bad_alloc&) {
                return cutShort(*connection, written);
            }
            watchWrites(*connection, true);
        }
        return done;
    }

    // No memory to queue the rest of a frame. Nothing of it gone out: the
    // connection is as it was. Part of it gone out: no frame may follow on
    // that stream, so its writing ends, and the peer reads the end of the
    // stream inside that frame rather than wait for the rest.
    NetError cutShort(AcceptedConnection& connection, std::size_t written) {
        if (written > 0) {
            connection.WriteError = ENOMEM;
            static_cast<void>(platform::shutdownWriting(connection.Socket.fd()));
        }
        return writeError(&connection, ENOMEM);
    }

    // The connection is writable: as much of its queue as the socket takes.
    void flush(std::uint64_t key) {
        auto* connection = fromKey(key);
        if (connection == nullptr) {
            return;
        }
        const std::span<const std::uint8_t> rest(connection->Queue.data() + connection->QueueStart,
                                                 connection->queued());
        const std::ptrdiff_t taken =
            rest.empty() ? 0 : writeNow(connection->Socket.fd(), std::span(&rest, 1));
        if (taken < 0) {
            connection->WriteError = platform::lastError();
            dropQueue(*connection);
            if (connection->Draining) {
                auto failed = eventOf(ConnectionEventKind::failed);
                failed.SystemError = connection->WriteError;
                close(*connection, failed);
                return;
            }
        } else {
            connection->QueueStart += static_cast<std::size_t>(taken);
            Queued -= static_cast<std::size_t>(taken);
        }
        if (connection->queued() == 0) {
            connection->Queue.clear();
            connection->QueueStart = 0;
            if (connection->Draining) {
                close(*connection, ConnectionEventKind::ended);
                return;
            }
            watchWrites(*connection, false);
        }
    }

    void close(AcceptedConnection& connection, ConnectionEvent event) {
        event.Connection = connection.Id;
        event.Peer = connection.Peer;
        FreeSlots.push_back(slotOf(connection));
        ById.erase(connection.Id);
        dropQueue(connection);
        connection.WatchingWrites = false;
        connection.WriteError = 0;
        connection.Draining = false;
        platform::forgetClosing(*Watching, connection.Socket.fd());
        connection.Socket.close();
        connection.Buffer.reset();
        connection.Stream.reset();
        connection.Id = 0;
        connection.Closing = false;
        --Open;
        emit(event);
    }

    void close(AcceptedConnection& connection, ConnectionEventKind kind) { close(connection, eventOf(kind)); }

    void pauseAccepting() noexcept {
        platform::stopWatching(*Watching, Listening.fd());
        AcceptPaused = true;
        schedule(Clock::now() + reserveRetry);
    }

    void resumeAcceptingIfPaused() noexcept {
        if (!AcceptPaused) {
            return;
        }
        Reserve = openReserve();
        if (!Reserve.open()) {
            schedule(Clock::now() + reserveRetry);
            return;
        }
        if (platform::watchDescriptor(*Watching, Listening.fd(), listeningKey, false)) {
            AcceptPaused = false;
        } else {
            schedule(Clock::now() + reserveRetry);
        }
    }

    // Descriptors ran out: the reserve makes room to take one waiting
    // connection and close it, so that it leaves the backlog and the
    // listening socket stops being ready for it. Whether one was waiting:
    // accept fails for want of a descriptor before it looks at the backlog.
    bool shedOneConnection(int error) {
        auto event = eventOf(ConnectionEventKind::descriptorsExhausted);
        event.SystemError = error;
        bool shed = false;
        if (Reserve.open()) {
            Reserve.close();
            const SocketHandle taken = platform::acceptNonBlocking(Listening.fd(), event.Peer);
            shed = taken != noSocket;
            if (shed) {
                platform::closeSocket(taken);
                event.Peer = plainPeer(event.Peer);
            } else {
                event.Peer = Endpoint{};  // no connection taken: no peer to name
            }
            Reserve = openReserve();
        }
        if (!Reserve.open()) {
            pauseAccepting();
            emit(event);
            return false;
        }
        if (shed) {
            emit(event);
        }
        return shed;
    }

    void acceptReady() {
        for (std::size_t accepted = 0; accepted < acceptsPerStep && !AcceptPaused; ++accepted) {
            Endpoint peer;
            const SocketHandle fd = platform::acceptNonBlocking(Listening.fd(), peer);
            if (fd != noSocket) {
                admit(Descriptor(fd), plainPeer(peer));
                continue;
            }
            const int error = platform::lastError();
            if (platform::descriptorsRanOut(error)) {
                if (!shedOneConnection(error)) {
                    return;
                }
            } else if (platform::memoryRanOut(error)) {
                pauseAccepting();  // rather than be woken at once for the same want of memory
                return;
            } else if (!platform::acceptAgain(error)) {
                return;  // EAGAIN: the backlog is empty; anything else: try again next step
            }
        }
    }

    void admit(Descriptor socket, const Endpoint& peer) {
        if (Open >= Options.MaxConnections && Options.WhenFull == WhenFull::evictIdlest) {
            evictIdlest();
        }
        if (Open >= Options.MaxConnections) {
            socket.close();
            auto event = eventOf(ConnectionEventKind::refused);
            event.Peer = peer;
            emit(event);
            return;
        }
        // Uninitialised, so that its pages cost nothing until a packet needs them.
        std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[Options.MaxPacketSize]);
        if (!buffer) {
            socket.close();
            auto event = eventOf(ConnectionEventKind::failed);
            event.Peer = peer;
            event.SystemError = ENOMEM;
            emit(event);
            return;
        }
        std::uint32_t slot = 0;
        if (FreeSlots.empty()) {
            slot = static_cast<std::uint32_t>(Slots.size());
            Slots.emplace_back();
        } else {
            slot = FreeSlots.back();
            FreeSlots.pop_back();
        }
        auto& connection = Slots[slot];
        connection.Socket = std::move(socket);
        connection.Id = ++Sequence;
        connection.Peer = peer;
        connection.Buffer = std::move(buffer);
        connection.Stream.emplace(Options.Framing, std::span(connection.Buffer.get(), Options.MaxPacketSize));
        connection.LastRead = Clock::now();
        connection.LastDelivered.reset();
        connection.FrameStart.reset();
        connection.FrameStarted.reset();
        ++Open;
        try {
            ById.emplace(connection.Id, slot);
        } catch (...) {
            --Open;
            connection.Socket.close();
            connection.Id = 0;
            connection.Buffer.reset();
            connection.Stream.reset();
            FreeSlots.push_back(slot);
            throw;
        }

        const bool watched =
            platform::watchDescriptor(*Watching, connection.Socket.fd(), keyOf(connection, slot), false);
        const int watchError = platform::lastError();
        if (watched && Options.IdleTimeout.count() > 0) {
            schedule(connection.LastRead + Options.IdleTimeout);
        }
        auto opened = eventOf(ConnectionEventKind::opened);
        opened.Connection = connection.Id;
        opened.Peer = peer;
        emit(opened);
        if (!watched && connection.Id == opened.Connection) {
            auto failed = eventOf(ConnectionEventKind::failed);
            failed.SystemError = watchError;
            close(connection, failed);
        }
    }

    void serve(std::uint64_t key) {
        auto* connection = fromKey(key);
        if (connection == nullptr || connection->Closing) {
            return;  // closed earlier in this step, or about to be
        }
        if (connection->Draining) {
            flush(key);  // an error or a hang-up: the write says which
            return;
        }
        const auto got = platform::receiveSome(connection->Socket.fd(), ReadBuffer.get(), readChunk);
        if (got > 0) {
            connection->LastRead = Clock::now();
            decode(*connection, {ReadBuffer.get(), static_cast<std::size_t>(got)});
        } else if (got == 0) {
            endOfStream(*connection);
        } else if (const int error = platform::lastError();
                   error != platform::wouldBlock && error != EWOULDBLOCK && error != platform::interrupted) {
            auto failed = eventOf(ConnectionEventKind::failed);
            failed.SystemError = error;
            close(*connection, failed);
        }
    }

    // Makes room for a new connection: closes the oldest that never gave a
    // packet, else the one whose last packet is oldest. One pass over the
    // slots, only when they are all taken.
    void evictIdlest() {
        AcceptedConnection* victim = nullptr;
        const auto idler = [](const AcceptedConnection& a, const AcceptedConnection& b) {
            if (a.LastDelivered.has_value() != b.LastDelivered.has_value()) {
                return !a.LastDelivered.has_value();
            }
            return a.LastDelivered == b.LastDelivered ? a.Id < b.Id : *a.LastDelivered < *b.LastDelivered;
        };
        for (auto& connection : Slots) {
            if (connection.Id != 0 && !connection.Closing &&
                (victim == nullptr || idler(connection, *victim))) {
                victim = &connection;
            }
        }
        if (victim != nullptr) {
            close(*victim, ConnectionEventKind::evicted);
        }
    }

    void endOfStream(AcceptedConnection& connection) {
        if (auto fault = connection.Stream->finish()) {
            close(connection, badFrameEvent(*fault, false));
        } else if (connection.queued() > 0) {
            drain(connection);
        } else {
            close(connection, ConnectionEventKind::ended);
        }
    }

    // A peer may end its half of the stream and go on reading the answers:
    // the frames queued for it go out before the connection closes. Only
    // for writing from now on, since a stream that has ended is always
    // readable and would wake every step.
    void drain(AcceptedConnection& connection) {
        if (!platform::watchWritesOnly(*Watching, connection.Socket.fd(),
                                       keyOf(connection, slotOf(connection)))) {
            close(connection, ConnectionEventKind::ended);
            return;
        }
        connection.WatchingWrites = true;
        connection.Draining = true;
    }

    static ConnectionEvent badFrameEvent(const internal::StreamFault& fault, bool open) noexcept {
        auto bad = eventOf(ConnectionEventKind::badFrame);
        bad.Frame = fault.Frame;
        bad.Open = open;
        bad.Seen = fault.Seen;
        bad.SeenOffset = fault.SeenOffset;
        return bad;
    }

    void decode(AcceptedConnection& connection, std::span<const std::uint8_t> input) {
        auto& stream = *connection.Stream;
        while (!input.empty()) {
            const auto step = stream.feed(input);
            input = input.subspan(step.Consumed);
            if (step.Fault && step.Fault->Fatal) {
                close(connection, badFrameEvent(*step.Fault, false));
                return;
            }
            if (step.Fault) {
                reportDroppedFrame(connection, *step.Fault);
            } else if (step.Packet) {
                deliverOrClose(connection, *step.Packet);
            }
            if (connection.Closing) {
                close(connection, ConnectionEventKind::disconnected);
                return;
            }
        }
        trackPartialFrame(connection, stream.openFrameStart());
    }

    // A SLIP frame dropped, the connection open. An event handler that
    // throws loses the rest of what was read, so the stream cannot be
    // followed: as for a packet handler, the connection closes.
    void reportDroppedFrame(AcceptedConnection& connection, const internal::StreamFault& fault) {
        auto bad = badFrameEvent(fault, true);
        bad.Connection = connection.Id;
        bad.Peer = connection.Peer;
        try {
            emit(bad);
        } catch (...) {
            close(connection, ConnectionEventKind::disconnected);
            throw;
        }
    }

    // A handler that throws loses the rest of what was read from its
    // connection, so the stream cannot be followed: the connection closes
    // before the exception leaves step().
    void deliverOrClose(AcceptedConnection& connection, std::span<const std::uint8_t> packet) {
        ++Delivered;
        connection.LastDelivered = Clock::now();
        try {
            if (OnOriginPacket) {
                OnOriginPacket(packet, Origin::tcp(connection.Peer, *Self, connection.Id));
            } else {
                OnPacket(packet, connection.Peer, connection.Id);
            }
        } catch (...) {
            close(connection, ConnectionEventKind::disconnected);
            throw;
        }
    }

    // A frame that is still open after a read keeps the time it began; one
    // that began since is timed from now.
    void trackPartialFrame(AcceptedConnection& connection, std::optional<std::size_t> openFrame) noexcept {
        if (!openFrame) {
            connection.FrameStart.reset();
            connection.FrameStarted.reset();
        } else if (openFrame != connection.FrameStart) {
            connection.FrameStart = openFrame;
            connection.FrameStarted = Clock::now();
            if (Options.PartialFrameTimeout.count() > 0) {
                schedule(*connection.FrameStarted + Options.PartialFrameTimeout);
            }
        }
    }

    void expire(Clock::time_point now) {
        if (!NextCheck || now < *NextCheck) {
            return;
        }
        NextCheck.reset();
        Rescheduling = true;
        // Set however the scan ends: should an event handler throw, the
        // connections not yet looked at are looked at again at once.
        struct Rescheduled {
            State& Of;
            Clock::time_point Now;
            int Exceptions = std::uncaught_exceptions();
            Rescheduled(State& state, Clock::time_point now) noexcept : Of(state), Now(now) {}
            ~Rescheduled() {
                if (std::uncaught_exceptions() > Exceptions) {
                    Of.NextCheck = Now;
                }
                Of.Rescheduling = false;
                Of.setTimer();
            }
            Rescheduled(const Rescheduled&) = delete;
            Rescheduled& operator=(const Rescheduled&) = delete;
        } rescheduled(*this, now);
        resumeAcceptingIfPaused();
        for (auto& connection : Slots) {
            if (connection.Id != 0) {
                expire(connection, now);
            }
        }
    }

    void expire(AcceptedConnection& connection, Clock::time_point now) {
        if (Options.IdleTimeout.count() > 0) {
            const auto deadline = connection.LastRead + Options.IdleTimeout;
            if (deadline <= now) {
                close(connection, ConnectionEventKind::idleTimeout);
                return;
            }
            schedule(deadline);
        }
        if (Options.PartialFrameTimeout.count() > 0 && connection.FrameStarted) {
            const auto deadline = *connection.FrameStarted + Options.PartialFrameTimeout;
            if (deadline <= now) {
                close(connection, ConnectionEventKind::partialTimeout);
                return;
            }
            schedule(deadline);
        }
    }

    void closePendingDisconnects() {
        // By index: a handler called here may disconnect more.
        for (std::size_t i = 0; i < PendingDisconnects.size(); ++i) {
            if (auto* connection = find(PendingDisconnects[i])) {
                close(*connection, ConnectionEventKind::disconnected);
            }
        }
        PendingDisconnects.clear();
    }
};

Result<TcpListener, NetError> TcpListener::open(const Endpoint& local, const TcpListenerOptions& options,
                                                PacketHandler onPacket, OriginPacketHandler onOriginPacket,
                                                ConnectionEventHandler onEvent) {
    const auto failure = [&local](int error) { return listenError(local, error); };
    if (options.MaxPacketSize == 0 || options.MaxConnections == 0 || (!onPacket && !onOriginPacket) ||
        (options.Framing == StreamFraming::detect && options.MaxPacketSize > detectableMaxPacketSize)) {
        return failure(EINVAL);
    }
    BindOptions bind;
    bind.ReuseAddress = platform::listenerReusesAddress;
    bind.Backlog = options.Backlog;
    auto bound = bindSocket(local, Network::tcp, bind);
    if (!bound) {
        return bound.error();
    }
    auto state = std::make_unique<State>();
    state->Options = options;
    state->OnPacket = std::move(onPacket);
    state->OnOriginPacket = std::move(onOriginPacket);
    state->OnEvent = std::move(onEvent);
    state->Listening = std::move(bound.value());
    const SocketHandle listening = state->Listening.fd();
    state->Local = net::localEndpoint(listening);
    int watchError = 0;
    state->Watching = platform::openReadiness(watchError);
    if (!state->Watching) {
        return failure(watchError);
    }
    state->Reserve = openReserve();
    if (!state->Reserve.open() ||
        !platform::watchDescriptor(*state->Watching, listening, listeningKey, false)) {
        return failure(platform::lastError());
    }
    return TcpListener(std::move(state));
}

Result<TcpListener, NetError> TcpListener::openHost(const std::string& host, std::uint16_t port,
                                                    const TcpListenerOptions& options,
                                                    const PacketHandler& onPacket,
                                                    const OriginPacketHandler& onOriginPacket,
                                                    const ConnectionEventHandler& onEvent) {
    auto local = resolve(host, port, Network::tcp, Purpose::bind);
    if (!local) {
        auto failure = local.error();
        failure.Operation = Operation::listen;
        return failure;
    }
    // The first address that binds; [::] is tried before 0.0.0.0, which a
    // system without IPv6 takes instead.
    auto listening = open(local.value().front(), options, onPacket, onOriginPacket, onEvent);
    for (std::size_t next = 1; !listening && next < local.value().size(); ++next) {
        listening = open(local.value()[next], options, onPacket, onOriginPacket, onEvent);
    }
    return listening;
}

Result<TcpListener, NetError> TcpListener::listen(const Endpoint& local, TcpListenerOptions options,
                                                  PacketHandler onPacket, ConnectionEventHandler onEvent) {
    return open(local, options, std::move(onPacket), {}, std::move(onEvent));
}

Result<TcpListener, NetError> TcpListener::listen(const Endpoint& local, TcpListenerOptions options,
                                                  OriginPacketHandler onPacket,
                                                  ConnectionEventHandler onEvent) {
    return open(local, options, {}, std::move(onPacket), std::move(onEvent));
}

Result<TcpListener, NetError> TcpListener::listen(const std::string& host, std::uint16_t port,
                                                  TcpListenerOptions options, PacketHandler onPacket,
                                                  ConnectionEventHandler onEvent) {
    return openHost(host, port, options, onPacket, {}, onEvent);
}

Result<TcpListener, NetError> TcpListener::listen(const std::string& host, std::uint16_t port,
                                                  TcpListenerOptions options, OriginPacketHandler onPacket,
                                                  ConnectionEventHandler onEvent) {
    return openHost(host, port, options, {}, onPacket, onEvent);
}

TcpListener::TcpListener(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
TcpListener::TcpListener(TcpListener&&) noexcept = default;
TcpListener& TcpListener::operator=(TcpListener&&) noexcept = default;
TcpListener::~TcpListener() = default;

const Endpoint& TcpListener::localEndpoint() const noexcept {
    return state_->Local;
}

std::uint16_t TcpListener::port() const noexcept {
    return endpointPort(state_->Local);
}

SocketHandle TcpListener::fd() const noexcept {
    const SocketHandle whole = platform::oneDescriptor(*state_->Watching);
    return whole != noSocket ? whole : state_->Listening.fd();
}

bool TcpListener::oneDescriptor() const noexcept {
    return platform::oneDescriptor(*state_->Watching) != noSocket;
}

std::span<const WatchedDescriptor> TcpListener::descriptors() const noexcept {
    return platform::watchedDescriptors(*state_->Watching);
}

Status TcpListener::send(ConnectionId connection, std::span<const std::uint8_t> packet) {
    return state_->send(connection, packet);
}

std::uint64_t TcpListener::sendsRefused() const noexcept {
    return state_->SendsRefused;
}

std::size_t TcpListener::queuedBytes() const noexcept {
    return state_->Queued;
}

std::optional<std::chrono::steady_clock::time_point> TcpListener::nextDeadline() const noexcept {
    return state_->NextCheck;
}

std::size_t TcpListener::connectionCount() const noexcept {
    return state_->Open;
}

Result<std::size_t, NetError> TcpListener::step(std::chrono::milliseconds timeout) {
    auto& state = *state_;
    state.Delivered = 0;
    state.Self = this;
    const int ready = platform::waitReady(*state.Watching, state.Ready, timeout);
    if (ready < 0) {
        return systemError(Operation::receive, Network::tcp, endpointText(state.Local),
                           platform::lastError());
    }
    // Cleared however step() ends, a handler's exception included.
    struct InStep {
        State& Of;
        explicit InStep(State& state) noexcept : Of(state) { Of.InStep = true; }
        ~InStep() { Of.InStep = false; }
        InStep(const InStep&) = delete;
        InStep& operator=(const InStep&) = delete;
    };
    std::optional<InStep> inStep(std::in_place, state);
    for (int i = 0; i < ready; ++i) {
        const auto& ready = state.Ready[static_cast<std::size_t>(i)];
        const auto key = ready.Key;
        if (key == listeningKey) {
            state.acceptReady();
        } else {
            if (ready.Writable) {
                state.flush(key);
            }
            if (ready.Readable) {
                state.serve(key);
            }
        }
    }
    state.expire(Clock::now());
    inStep.reset();
    state.closePendingDisconnects();
    return state.Delivered;
}

void TcpListener::disconnect(ConnectionId connection) {
    auto& state = *state_;
    auto* open = state.find(connection);
    if (open == nullptr) {
        return;
    }
    if (state.InStep) {
        open->Closing = true;
        state.PendingDisconnects.push_back(connection);
        return;
    }
    state.close(*open, ConnectionEventKind::disconnected);
}

}  // namespace v0_3
}  // namespace osc::net
