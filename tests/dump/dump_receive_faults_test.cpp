// What vantrel-dump says when its UDP receive call goes wrong in ways that
// loopback never makes it: the call fails, or reports a datagram larger than
// the largest read. The binary runs as a user runs it, with the receive call
// replaced through LD_PRELOAD (tests/support/recvmmsg_fault.cpp: recvmmsg
// on Linux, recvmsg on the portable backend).
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "dump/helpers.h"
#include "support/dump.h"
#include "support/receivers.h"

namespace {

using namespace dump_tests;

// The summary's drop count when none were dropped: the portable backend
// has no count to give.
#ifdef VANTREL_NET_PORTABLE
constexpr const char* noDrops = "kernel drops not known";
#else
constexpr const char* noDrops = "0 dropped by the kernel";
#endif

// vantrel-dump with its receive call replaced as `fault` says. A sanitizer's
// runtime wants to be loaded first; here the replacement must be.
testing_support::DumpStart withRecvmmsgFault(const std::string& fault) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::string asan = sanitizer == nullptr ? "" : std::string(sanitizer) + ":";
    return {.program = {"env", std::string("LD_PRELOAD=") + RECVMMSG_FAULT_LIBRARY,
                        "ASAN_OPTIONS=" + asan + "verify_asan_link_order=0",
                        "VANTREL_RECVMMSG_FAULT=" + fault, testing_support::dumpPath()}};
}

TEST(ReceiveFaults, AFailedReceiveIsOneLineAndStatus1) {
    DumpRun dump({"--port", "0"}, withRecvmmsgFault("errno:12"));
    sendDatagram("127.0.0.1", dump.port(), testing_support::textPacket("/never", "read"));
    const auto run = dump.finish();
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_search(
        run.err, std::regex("\nvantrel-dump: receive udp \\S+:[0-9]+: Cannot allocate memory\n")))
        << run.err;
    EXPECT_NE(run.err.find(std::string("0 messages printed, 0 malformed, ") + noDrops + "\n"),
              std::string::npos)
        << run.err;
}

// A datagram larger than the largest read is one malformed line, and the
// datagrams after it in the batch are printed.
TEST(ReceiveFaults, ADatagramLargerThanTheLargestReadIsOneMalformedLine) {
    DumpRun dump({"--port", "0", "--count", "1"}, withRecvmmsgFault("size:70000"));
    sendDatagram("127.0.0.1", dump.port(), testing_support::textPacket("/cut", "off"));
    sendDatagram("127.0.0.1", dump.port(), testing_support::textPacket("/good", "word"));
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(withoutTime(run.out), "/good s \"word\"\n");
    // None of it was read: no place in it and no bytes to show.
    EXPECT_TRUE(
        std::regex_search(run.err, std::regex("\nvantrel-dump: malformed packet from 127\\.0\\.0\\.1:[0-9]+ "
                                              "\\(udp\\): datagram of 70000 bytes, more than the largest "
                                              "read \\(65535 bytes\\)\n")))
        << run.err;
    EXPECT_NE(run.err.find("1 message printed, 1 malformed"), std::string::npos) << run.err;
}

}  // namespace
