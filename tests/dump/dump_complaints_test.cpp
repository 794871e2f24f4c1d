// The flood limit of vantrel-dump's error lines, called directly with time
// points of the test's own: ten lines in a second are written, the eleventh
// is counted, and the first line of the next second first says how many
// were left out.
#include "cmd/vantrel-dump/complaints.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "dump/helpers.h"

namespace {

using namespace dump_tests;
using vantrel::dump::Complaints;
using namespace std::chrono_literals;

// Standard error into a file while it lives.
class CapturedStandardError {
  public:
    CapturedStandardError() : saved_(::dup(STDERR_FILENO)) {
        const int fd = ::open(file_.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStandardError() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;
    std::vector<std::string> lines() const { return linesOf(file_.text()); }

  private:
    TempFile file_;
    int saved_;
};

TEST(Complaints, TenLinesASecondThenTheCountOfThoseLeftOut) {
    CapturedStandardError captured;
    Complaints complaints;
    const auto start = Complaints::Clock::time_point{} + 1000s;
    const auto line = [&](int n, Complaints::Clock::time_point at) {
        complaints.note("line " + std::to_string(n), at);
    };
    for (int n = 1; n <= 10; ++n)
        line(n, start + (n - 1) * 10ms);
    line(11, start + 999ms);        // the eleventh in the second: left out
    line(12, start + 1s - 1ns);     // still that second
    line(13, start + 1s);           // the next second: the count, then the line
    for (int n = 14; n <= 23; ++n)  // ten more in the new second, the last one too many
        line(n, start + 1s + 999ms);
    complaints.finish();
    complaints.finish();  // nothing more to say

    std::vector<std::string> expected;
    for (int n = 1; n <= 10; ++n)
        expected.push_back("vantrel-dump: line " + std::to_string(n));
    expected.push_back("vantrel-dump: ... 2 more error lines left out");
    for (int n = 13; n <= 22; ++n)
        expected.push_back("vantrel-dump: line " + std::to_string(n));
    expected.push_back("vantrel-dump: ... 1 more error line left out");
    EXPECT_EQ(captured.lines(), expected);
}

// Malformed packets count whether their lines are written or not; the
// stream's form of the line names the stream's byte and the bytes from it.
TEST(Complaints, MalformedPacketsAreCountedPastTheLimit) {
    CapturedStandardError captured;
    Complaints complaints(1);
    const auto at = Complaints::Clock::time_point{} + 5s;
    const std::uint8_t bytes[] = {0xdb, 0x00, 0x2f, 0xc0, 0x01};
    complaints.malformedFrame("127.0.0.1:9", "bad", 7, 7, bytes, at);
    complaints.malformed("127.0.0.1:9", "udp", "bad", 0, bytes, at);
    complaints.malformedFrame("127.0.0.1:9", "cut", 0, 40, bytes, at + 1s);
    EXPECT_EQ(complaints.malformedCount(), 3U);
    EXPECT_EQ(
        captured.lines(),
        (std::vector<std::string>{
            "vantrel-dump: malformed packet from 127.0.0.1:9 (tcp): bad at byte 7 of the stream: db002fc0 01",
            "vantrel-dump: ... 1 more error line left out",
            "vantrel-dump: malformed packet from 127.0.0.1:9 (tcp): cut at byte 0 of the stream, bytes from "
            "40: db002fc0 01"}));
}

}  // namespace
