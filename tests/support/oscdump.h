// liblo's oscdump as a receiver of the tests: started on a free loopback
// port, its output read line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace testing_support {

enum class Transport { udp, tcp };

// What oscdump writes: its lines, or with -r each message's bytes.
enum class OscDumpForm { lines, raw };

// oscdump listening on a loopback-reachable port, its output read line by line.
class OscDump {
  public:
    explicit OscDump(Transport transport, OscDumpForm form = OscDumpForm::lines);
    ~OscDump();
    OscDump(const OscDump&) = delete;
    OscDump& operator=(const OscDump&) = delete;

    int port() const { return port_; }

    // The next line that oscdump prints, without its leading time stamp and
    // its line feed; nothing when no line comes in time.
    std::optional<std::string> nextMessage(
        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // The same with the time stamp, the whole line but its line feed.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // What oscdump -r wrote: read until `count` bytes have come or `timeout`
    // passed, whichever is first.
    std::string nextBytes(std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  private:
    bool readMore(std::chrono::steady_clock::time_point deadline);
    void start(Transport transport, OscDumpForm form);
    bool waitUntilListening(Transport transport);
    void stop();

    pid_t pid_ = -1;
    int port_ = 0;
    int readFd_ = -1;
    std::string pending_;
};

}  // namespace testing_support
