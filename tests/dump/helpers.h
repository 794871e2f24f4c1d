// What the tests of vantrel-dump share: senders, lines, files.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/dump.h"
#include "support/messages.h"
#include "support/process.h"

namespace dump_tests {

using testing_support::DumpRun;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::runVantrel;

// Eight hex digits, a dot, eight hex digits and one space: the seconds and the fraction of an OSC
// time tag. The space is part of the match, so it goes as well.
const std::regex timeStamp("^[0-9a-f]{8}\\.[0-9a-f]{8} ");

// The line without its leading time stamp, or the line itself when it has none.
inline std::string withoutTime(const std::string& line) {
    std::smatch found;
    // A line without a stamp comes back with a marker in front, so comparing it with the expected
    // text fails instead of passing unnoticed.
    return std::regex_search(line, found, timeStamp) ? found.suffix().str() : "<no time stamp> " + line;
}

// Line breaks are removed, and one at the end of the text adds no empty line: "a\nb" and "a\nb\n"
// both give two lines.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// `first` is taken by value, so the caller's list stays unchanged and shared constants can be
// extended freely.
inline std::vector<std::string> words(std::vector<std::string> first, const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// Returns once the sender program has exited. LO_SENDER is a macro with the path of that program,
// so the build has to define it.
inline void loSend(const std::string& transport, int port, const std::string& set, int count = 1) {
    const auto sent = runProgram({LO_SENDER, transport, std::to_string(port), set, std::to_string(count)});
    EXPECT_EQ(sent.exitStatus, 0) << sent.err;
}

// `more` follows the connection options and holds the message itself, plus switches such as
// --slip.
inline void vantrelSend(int port, const std::string& protocol, const std::vector<std::string>& more) {
    const auto sent = runVantrel(
        words({"--host", "127.0.0.1", "--port", std::to_string(port), "--protocol", protocol}, more));
    EXPECT_EQ(sent.exitStatus, 0) << sent.out << sent.err;
}

// One datagram from a socket of the test's own to a numeric address.
inline void sendDatagram(const std::string& host, int port, const testing_support::Bytes& packet) {
    // Large enough for either address family; a colon in `host` selects IPv6, and `length` becomes
    // the size of the structure actually filled in.
    sockaddr_storage to{};
    socklen_t length = 0;
    if (host.find(':') != std::string::npos) {
        auto& six = reinterpret_cast<sockaddr_in6&>(to);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET6, host.c_str(), &six.sin6_addr);
        length = sizeof six;
    } else {
        auto& four = reinterpret_cast<sockaddr_in&>(to);
        four.sin_family = AF_INET;
        four.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, host.c_str(), &four.sin_addr);
        length = sizeof four;
    }
    const int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A fatal assertion leaves only this function; the calling test continues.
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), length),
              static_cast<ssize_t>(packet.size()));
    ::close(fd);
}

// A TCP connection of the test's own to 127.0.0.1:`port`.
class TcpPeer {
  public:
    explicit TcpPeer(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    }
    ~TcpPeer() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;
    void write(const testing_support::Bytes& bytes) {
        EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // The connection's own port, as the receiver names its peer.
    int localPort() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length), 0);
        return ntohs(local.sin_port);
    }
    // Closes with a reset (a zero linger), so that the receiver's next read fails.
    void reset() {
        const linger abort{1, 0};
        EXPECT_EQ(::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
        ::close(std::exchange(fd_, -1));
    }
    // Whether the other end closed the connection, waiting up to `guard`.
    bool closedByPeer(int guardMilliseconds = 20000) {
        pollfd ready{fd_, POLLIN, 0};
        char byte = 0;
        return ::poll(&ready, 1, guardMilliseconds) == 1 && ::recv(fd_, &byte, 1, 0) <= 0;
    }

  private:
    int fd_ = -1;
};

// A file of the test's own, removed with it.
struct TempFile {
    std::string path;
    TempFile() {
        // mkstemp replaces the X's in place, so it needs a writable array. It also creates the
        // file, which therefore exists and is empty before a run writes to it.
        char name[] = "/tmp/vantrel-dump-test-XXXXXX";
        const int fd = ::mkstemp(name);
        ::close(fd);
        path = name;
    }
    ~TempFile() { std::filesystem::remove(path); }
    // Opens and reads the file anew at each call, so a test can poll it while the command is still
    // writing.
    std::string text() const {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

}  // namespace dump_tests
