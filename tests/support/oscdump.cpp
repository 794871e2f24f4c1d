#include "support/oscdump.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// A port on 127.0.0.1 that was free a moment ago.
int freePort(Transport transport) {
    // UDP and TCP ports are separate sets, so the probe must use the same kind of socket as
    // oscdump will.
    const int fd = ::socket(AF_INET, transport == Transport::udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is still 0, which makes the kernel choose one; getsockname then tells
    // which. Once the socket is closed another process may take the port, hence the retries in the
    // constructor.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Whether process `pid` holds an IPv4 socket bound to `port` that is ready:
// a UDP socket, or a TCP socket in the listening state. Other tests bind
// ports of their own at the same time, so the socket must be the process's.
bool holdsBoundSocket(pid_t pid, Transport transport, int port) {
    std::ifstream table(transport == Transport::udp ? "/proc/net/udp" : "/proc/net/tcp");
    char wanted[16];
    // The table shows ports as four upper-case hex digits behind the address: 8080 is ":1F90".
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    // Linux lists an unconnected UDP socket with state 07 and a listening TCP socket with 0A.
    const std::string readyState = transport == Transport::udp ? "07" : "0A";
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        // Pairs joined by a colon, such as the two queue sizes, read as one word, which makes the
        // inode the tenth.
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        // The length test comes first because size() - 5 would wrap around for a shorter field.
        if (local.size() <= 5 || local.compare(local.size() - 5, 5, wanted) != 0 || state != readyState)
            continue;
        std::error_code error;
        // Each open socket appears here as a link named after its inode, which ties the table's
        // row to the process. With `error` passed, a process that is already gone gives an empty
        // range instead of an exception.
        for (const auto& fd :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            if (std::filesystem::read_symlink(fd.path(), error).string() == "socket:[" + inode + "]")
                return true;
        }
    }
    return false;
}

}  // namespace

OscDump::OscDump(Transport transport, OscDumpForm form) {
    for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
        port_ = freePort(transport);
        start(transport, form);
        if (!waitUntilListening(transport))
            stop();
    }
    if (pid_ < 0)
        throw std::runtime_error("oscdump did not start listening");
}

OscDump::~OscDump() {
    stop();
}

std::optional<std::string> OscDump::nextMessage(std::chrono::milliseconds timeout) {
    auto line = nextLine(timeout);
    if (line) {
        // Cuts up to and including the first space; a line without one is returned whole.
        if (const auto space = line->find(' '); space != std::string::npos)
            line->erase(0, space + 1);
    }
    return line;
}

std::optional<std::string> OscDump::nextLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (!readMore(deadline))
            return std::nullopt;
    }
}

std::string OscDump::nextBytes(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pending_.size() < count && readMore(deadline)) {
    }
    std::string bytes = pending_.substr(0, count);
    pending_.erase(0, bytes.size());
    return bytes;
}

// Appends what oscdump wrote next; false when nothing came before `deadline`.
bool OscDump::readMore(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{readFd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
        return false;
    char buffer[4096];
    const ssize_t got = ::read(readFd_, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

void OscDump::start(Transport transport, OscDumpForm form) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string url =
        std::string(transport == Transport::udp ? "osc.udp://:" : "osc.tcp://:") + std::to_string(port_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (form == OscDumpForm::raw) {
        // Nothing but the bytes, which no line of its own may come between.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    }
    // -L: a line as soon as a message arrives, although stdout is a pipe.
    // oscdump 0.31 reads one switch only (with two, the second is taken for
    // the port), and -r flushes every message without -L.
    const char* lines[] = {"oscdump", "-L", url.c_str(), nullptr};
    const char* raw[] = {"oscdump", "-r", url.c_str(), nullptr};
    const char* const* argv = form == OscDumpForm::raw ? raw : lines;
    pid_t pid = -1;
    const int spawned =
        ::posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    readFd_ = fds[0];
    if (spawned != 0)
        throw std::runtime_error("cannot start oscdump (package liblo-tools)");
    pid_ = pid;
}

bool OscDump::waitUntilListening(Transport transport) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Looking the socket up leaves no trace in oscdump's output, as a probe message would.
        if (holdsBoundSocket(pid_, transport, port_))
            return true;
        int status = 0;
        // This call reaps the child, so its id must be forgotten at once or stop() could signal a
        // stranger.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;  // it exited: the port was taken in between
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    // The child is still running here and pid_ still names it, so the constructor's stop() ends
    // it.
    return false;
}

void OscDump::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // A signal may interrupt the wait; giving up then would leave a zombie.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Back to the state before start(), so a further call does nothing and a new attempt begins
    // with an empty buffer.
    pid_ = -1;
    if (readFd_ >= 0)
        ::close(readFd_);
    readFd_ = -1;
    pending_.clear();
}

}  // namespace testing_support
