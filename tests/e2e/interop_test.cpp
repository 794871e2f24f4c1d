// vantrel against code it did not write: liblo's oscdump as the receiver,
// over UDP, over TCP with the size prefix and over TCP with SLIP framing
// (oscdump's TCP server tells the two apart by the first byte; it does not
// decode SLIP inside a UDP datagram, so that pairing is not a peer framing);
// and oscpack, a decoder apart from liblo, reading what arrived.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <oscpack/osc/OscReceivedElements.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/messages.h"
#include "support/process.h"
#include "support/receivers.h"

// Two parameterized suites run over the same list of framings. Interop starts oscdump as a child
// process, runs vantrel against its port and compares the line read back through a pipe.
// OscpackDecoding instead receives the bytes in the test itself, strips any TCP framing and has
// oscpack turn the packet into text. The receiver must be ready before vantrel runs, so OscDump's
// constructor returns only once the child is seen to hold its socket. One child serves a whole
// Interop test, and its messages are read in the order they were sent.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using testing_support::Bytes;
using testing_support::hex;
using testing_support::runVantrel;

enum class Transport { udp, tcp };

// The transport picks the receiver and the flags steer vantrel, so the two must agree. UDP needs
// no flags.
struct Framing {
    const char* name;
    Transport transport;
    std::vector<std::string> flags;  // what vantrel is given besides the message
};

// Big-endian order, the order of OSC numbers on the wire: the first byte comes from the highest
// shift, so the bits of 0.25f, 0x3e800000, give 3e 80 00 00. Word is meant to be an unsigned type.
template <typename Word>
Bytes toBytes(Word word) {
    Bytes bytes(sizeof word);
    for (std::size_t i = 0; i < sizeof word; ++i)
        bytes[i] = static_cast<std::uint8_t>(word >> (8 * (sizeof word - 1 - i)));
    return bytes;
}

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const Framing& framing, std::ostream* out) {
    *out << framing.name;
}

// A port on 127.0.0.1 that was free a moment ago.
int freePort(Transport transport) {
    const int fd = ::socket(AF_INET, transport == Transport::udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    // The port stays zero, which makes bind pick a free one; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    // The socket is closed by now, since oscdump has to bind the port itself. Another process can
    // take it in between, which is why OscDump tries more than once.
    return ntohs(address.sin_port);
}

// Whether process `pid` holds an IPv4 socket bound to `port` that is ready:
// a UDP socket, or a TCP socket in the listening state. Other tests bind
// ports of their own at the same time, so the socket must be the process's.
bool holdsBoundSocket(pid_t pid, Transport transport, int port) {
    // These tables list IPv4 sockets only. If the table cannot be opened, no line is read and the
    // answer is false.
    std::ifstream table(transport == Transport::udp ? "/proc/net/udp" : "/proc/net/tcp");
    char wanted[16];
    // The table writes the port as four upper-case hex digits after the address, so 9000 is looked
    // for as ":2328".
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    // 0A is the listening state of TCP; a UDP socket without a peer shows 07.
    const std::string readyState = transport == Transport::udp ? "07" : "0A";
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The fields are split at white space, and the inode is the tenth. The ones between state
        // and inode are read only to get past them.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        // The length test comes first because size() - 5 would wrap around on a shorter field.
        if (local.size() <= 5 || local.compare(local.size() - 5, 5, wanted) != 0 || state != readyState)
            continue;
        // With an error code, a process that has already gone yields an empty listing instead of
        // an exception, and an unreadable link yields an empty path that matches nothing.
        std::error_code error;
        for (const auto& fd :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            // A socket descriptor links to "socket:[inode]", which ties the table line to this
            // process.
            if (std::filesystem::read_symlink(fd.path(), error).string() == "socket:[" + inode + "]")
                return true;
        }
    }
    return false;
}

// oscdump listening on a loopback-reachable port, its output read line by line.
class OscDump {
  public:
    explicit OscDump(Transport transport) {
        // A negative pid_ means that no child is running, and it drives the loop: start() sets it,
        // and stop() clears it after a failed wait so that the next attempt begins with a new
        // port, a new pipe and no leftover text.
        for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
            port_ = freePort(transport);
            start(transport);
            if (!waitUntilListening(transport))
                stop();
        }
        if (pid_ < 0)
            throw std::runtime_error("oscdump did not start listening");
    }
    ~OscDump() { stop(); }
    // The object owns a child process and a descriptor; a copy would signal and close them a
    // second time.
    OscDump(const OscDump&) = delete;
    OscDump& operator=(const OscDump&) = delete;

    int port() const { return port_; }

    // The next line that oscdump prints, without its leading time stamp and
    // its line feed; nothing when no line comes in time.
    std::optional<std::string> nextMessage(std::chrono::milliseconds timeout = 5000ms) {
        // One deadline covers the whole call, so output that trickles in without a line feed
        // cannot extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                // Whatever follows the line feed stays for the next call, because one read may
                // bring several lines.
                pending_.erase(0, end + 1);
                const auto space = line.find(' ');
                // Only the text up to the first space goes, so a message without arguments keeps
                // its trailing space, as in "/none ".
                return space == std::string::npos ? line : line.substr(space + 1);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{readFd_, POLLIN, 0};
            // The remaining time is tested before the poll because a negative timeout would make
            // poll wait without limit.
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buffer[4096];
            const ssize_t got = ::read(readFd_, buffer, sizeof buffer);
            // Zero means that the child has closed its output. An unfinished line stays in
            // pending_ and is not returned.
            if (got <= 0)
                return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

  private:
    void start(Transport transport) {
        int fds[2];
        // Close-on-exec keeps both pipe ends out of programs started later, vantrel included. The
        // copies made by dup2 below lack the flag, so the child keeps its output.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const std::string url =
            std::string(transport == Transport::udp ? "osc.udp://:" : "osc.tcp://:") + std::to_string(port_);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // Standard error shares the pipe, so a complaint from oscdump turns up in nextMessage()
        // and fails the comparison visibly.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        // -L: a line as soon as a message arrives, although stdout is a pipe.
        const char* argv[] = {"oscdump", "-L", url.c_str(), nullptr};
        pid_t pid = -1;
        const int spawned =
            ::posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // This process has closed its write end, so a read reports the end of output once the
        // child is gone instead of blocking.
        readFd_ = fds[0];
        if (spawned != 0)
            throw std::runtime_error("cannot start oscdump (package liblo-tools)");
        // Set only after a successful spawn, so stop() has no process to signal when there is
        // none.
        pid_ = pid;
    }

    // Watches the socket table and sends no probe, so nothing but the test's own messages reaches
    // oscdump. On a timeout pid_ stays set, and the stop() that follows in the constructor ends
    // the child.
    bool waitUntilListening(Transport transport) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (holdsBoundSocket(pid_, transport, port_))
                return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child has been reaped here, and its number may be reused; clearing it keeps
                // stop() from signalling a stranger.
                pid_ = -1;  // it exited: the port was taken in between
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Can be called repeatedly and when nothing was started. It waits for the child to end, so no
    // zombie stays behind, and a signal that interrupts the wait only restarts it.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
        if (readFd_ >= 0)
            ::close(readFd_);
        readFd_ = -1;
        // Text from a failed attempt would otherwise be taken for a message of the next child.
        pending_.clear();
    }

    pid_t pid_ = -1;
    int port_ = 0;
    int readFd_ = -1;
    std::string pending_;
};

class Interop : public testing::TestWithParam<Framing> {
  protected:
    // GoogleTest builds a new fixture for each test, so every test and framing gets an oscdump of
    // its own.
    Interop() : dump_(GetParam().transport) {}

    // Sends with vantrel, which must succeed silently, and returns what
    // oscdump printed for the message.
    std::optional<std::string> sendAndDump(std::vector<std::string> words) {
        std::vector<std::string> args = {"--host", "127.0.0.1", "--port", std::to_string(dump_.port())};
        args.insert(args.end(), GetParam().flags.begin(), GetParam().flags.end());
        args.insert(args.end(), words.begin(), words.end());
        const auto run = runVantrel(args);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "");
        // Takes exactly one line per send. A surplus line would stay queued and show up as the
        // answer to the next send.
        return dump_.nextMessage();
    }

    OscDump dump_;
};

// Each letter pairs with one argument, also T, F and N, whose value does not show in the output;
// the three x only fill those places. 1099511627776 is 2 to the power of 40 and so needs the
// 64-bit h.
TEST_P(Interop, EveryHandledTypeLetterInOneMessage) {
    // The blob holds C0 and DB, the two bytes that SLIP escapes.
    EXPECT_EQ(sendAndDump({"--address", "/all", "--arg", "hi there,-2,1099511627776,0.25,0.1,c0db,x,x,x",
                           "--type", "s,i,h,f,d,b,T,F,N"}),
              R"(/all sihfdbTFN "hi there" -2 1099511627776 0.250000 0.100000 [2b 0xc0 0xdb] #T #F Nil)");
}

TEST_P(Interop, MessagesOneAfterAnother) {
    struct Case {
        std::vector<std::string> words;
        std::string dumped;
    };
    // Among the edges are a missing type, which is sent as s; a lone comma, which makes two empty
    // arguments; the limits of i and h; and 1e-50, which is too small for a 32-bit float and
    // arrives as zero.
    const std::vector<Case> cases = {
        {{"--address", "/none"}, "/none "},
        {{"--address", "/untyped", "--arg", "42"}, R"(/untyped s "42")"},
        {{"--address", "/empty", "--arg", ",", "--type", "s,b"}, R"(/empty sb "" [0b ])"},
        {{"--address", "/bytes", "--arg", "00FFc0", "--type", "b"}, "/bytes b [3b 00 0xff 0xc0]"},
        {{"--address", "/i", "--arg", "-2147483648,+2147483647,007", "--type", "i,i,i"},
         "/i iii -2147483648 2147483647 7"},
        {{"--address", "/h", "--arg", "9223372036854775807,-9223372036854775808", "--type", "h,h"},
         "/h hh 9223372036854775807 -9223372036854775808"},
        {{"--address", "/f", "--arg", "-0,0x1p-2,1_000.5,-inf,1e-50", "--type", "f,f,f,f,f"},
         "/f fffff -0.000000 0.250000 1000.500000 -inf 0.000000"},
        {{"--address", "/d", "--arg", "Infinity,NaN,0x1.8p1,.5", "--type", "d,d,d,d"},
         "/d dddd inf nan 3.000000 0.500000"},
        {{"--address", "/logic", "--arg", "ignored,,", "--type", "F,N,T"}, "/logic FNT #F Nil #T"},
        {{"--address", "/text", "--arg", "caf\xc3\xa9  ,-5", "--type", "s,s"},
         "/text ss \"caf\xc3\xa9  \" \"-5\""},
    };
    for (const auto& [words, dumped] : cases) {
        // Names the failing case by its address, so the address must stay the second word of each
        // case.
        SCOPED_TRACE(words[1]);
        EXPECT_EQ(sendAndDump(words), dumped);
    }
}

// Builds its own command line because sendAndDump() expects silence, while here vantrel reports
// the type on standard output. The value paired with x goes too: of 1, 2 and 3, only 1 and 3
// arrive.
TEST_P(Interop, UnhandledTypeIsLeftOutOfWhatArrives) {
    std::vector<std::string> args = {"--host",    "127.0.0.1", "--port", std::to_string(dump_.port()),
                                     "--address", "/partial",  "--arg",  "1,2,3",
                                     "--type",    "i,x,i"};
    args.insert(args.end(), GetParam().flags.begin(), GetParam().flags.end());
    const auto run = runVantrel(args);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "unhandled osc type: x.\nunhandled osc type: .\n");
    EXPECT_EQ(dump_.nextMessage(), "/partial ii 1 3");
}

class OscpackDecoding : public testing::TestWithParam<Framing> {};

// The message as oscpack reads it: address, type tags, then one word per
// argument ("i:-2", "f:3e 80 00 00" as bits, "b:c0 db", bare T, F, N), or the
// reason oscpack refused it.
std::string decodeWithOscpack(const Bytes& packet) {
    // A refusal becomes part of the returned text, so a failed comparison shows oscpack's reason.
    try {
        const osc::ReceivedPacket received(reinterpret_cast<const char*>(packet.data()),
                                           static_cast<osc::osc_bundle_element_size_t>(packet.size()));
        const osc::ReceivedMessage message(received);
        std::string text = std::string(message.AddressPattern()) + " " + message.TypeTags();
        for (auto arg = message.ArgumentsBegin(); arg != message.ArgumentsEnd(); ++arg) {
            text += ' ';
            text += arg->TypeTag();
            switch (arg->TypeTag()) {
                case 's':
                    text += std::string(":") + arg->AsString();
                    break;
                case 'i':
                    text += ":" + std::to_string(arg->AsInt32());
                    break;
                case 'h':
                    text += ":" + std::to_string(arg->AsInt64());
                    break;
                case 'f':
                    // Bits instead of decimals, because the comparison has to tell -0 from 0 and
                    // to see the exact pattern of a NaN.
                    text += ":" + hex(toBytes(std::bit_cast<std::uint32_t>(arg->AsFloat())));
                    break;
                case 'd':
                    text += ":" + hex(toBytes(std::bit_cast<std::uint64_t>(arg->AsDouble())));
                    break;
                case 'b': {
                    const void* data = nullptr;
                    osc::osc_bundle_element_size_t size = 0;
                    arg->AsBlob(data, size);
                    const auto* bytes = static_cast<const std::uint8_t*>(data);
                    text += ":" + hex(Bytes(bytes, bytes + size));
                    break;
                }
                // T, F and N are complete with their tag; there is no value to add.
                default:
                    break;
            }
        }
        return text;
    } catch (const osc::Exception& error) {
        return std::string("oscpack refused the packet: ") + error.what();
    }
}

TEST_P(OscpackDecoding, ReadsEveryHandledTypeLetter) {
    const Framing& framing = GetParam();
    const std::vector<std::string> message = {
        "--address", "/edge",
        "--arg",     "hi there,-2147483648,-9223372036854775808,-0,NaN,c0db00,,,",
        "--type",    "s,i,h,f,d,b,T,F,N"};
    std::vector<std::string> args = framing.flags;
    args.insert(args.end(), message.begin(), message.end());
    // "--port" comes last because its value is known only once a receiver is bound; each branch
    // below appends it.
    args.insert(args.end(), {"--host", "127.0.0.1", "--port"});

    std::optional<Bytes> packet;
    if (framing.transport == Transport::udp) {
        testing_support::UdpReceiver receiver;
        args.push_back(std::to_string(receiver.port()));
        ASSERT_EQ(runVantrel(args).exitStatus, 0);
        packet = receiver.receive();
    } else {
        testing_support::TcpReceiver receiver;
        args.push_back(std::to_string(receiver.port()));
        ASSERT_EQ(runVantrel(args).exitStatus, 0);
        // Both TCP framings have flags, so back() is valid here. It tells SLIP from the size
        // prefix only while "--slip" stays the last flag.
        if (const auto stream = receiver.received())
            packet = testing_support::unframe(*stream, framing.flags.back() == "--slip");
    }
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(decodeWithOscpack(*packet),
              "/edge sihfdbTFN s:hi there i:-2147483648 h:-9223372036854775808 f:80 00 00 00 "
              "d:7f f8 00 00 00 00 00 01 b:c0 db 00 T F N");
}

// The names become part of the test names, so they must be unique and free of spaces and dashes.
const auto framings =
    testing::Values(Framing{"udp", Transport::udp, {}}, Framing{"tcp", Transport::tcp, {"--protocol", "tcp"}},
                    Framing{"tcpSlip", Transport::tcp, {"--protocol", "tcp", "--slip"}});
const auto framingName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Oscdump, Interop, framings, framingName);
INSTANTIATE_TEST_SUITE_P(Oscpack, OscpackDecoding, framings, framingName);

}  // namespace
