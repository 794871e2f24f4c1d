// vantrel-dump joins a multicast group on a named interface, named by
// --group, by --host or by the host of a URL: in a network namespace of its
// own (lo up, the multicast range routed to it), vantrel sends to the group
// and the message is printed. Skipped where namespaces or their set-up are
// not permitted.
#include <gtest/gtest.h>

#include <string>

#include "dump/helpers.h"

namespace {

using namespace dump_tests;

constexpr int notPermitted = 77;

// Port 9000 is free in a namespace that nothing else uses. The message is
// sent once the kernel lists the group as joined. The words after the group
// say where vantrel-dump listens.
const std::string scenario = R"(
ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo || exit 77
dump=$0 vantrel=$1 group=$2
shift 2
"$dump" "$@" --interface lo --count 1 --idle 20 &
dump=$!
# Joined once the group is listed for lo (239.1.2.3 as /proc/net/igmp writes it).
for try in $(seq 400); do
    grep -q '030201EF' /proc/net/igmp && break
    sleep 0.05
done
"$vantrel" --host "$group" --port 9000 --address /group --arg 7 --type i || exit 1
wait $dump
echo "status $?"
)";

class GroupNamedBy : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(GroupNamedBy, IsJoinedOnLoAndReceivesWhatIsSentToIt) {
    const auto run = runProgram(words({"unshare", "-n", "sh", "-c", scenario, testing_support::dumpPath(),
                                       testing_support::vantrelPath(), "239.1.2.3"},
                                      GetParam()));
    if (run.exitStatus == notPermitted || run.err.find("unshare failed") != std::string::npos)
        GTEST_SKIP() << "no network namespace here: " << run.err;
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 2U) << run.out << run.err;
    EXPECT_EQ(withoutTime(lines[0]), "/group i 7");
    EXPECT_EQ(lines[1], "status 0") << run.err;
}

INSTANTIATE_TEST_SUITE_P(Words, GroupNamedBy,
                         testing::Values(std::vector<std::string>{"--port", "9000", "--group", "239.1.2.3"},
                                         std::vector<std::string>{"--port", "9000", "--host", "239.1.2.3"},
                                         std::vector<std::string>{"osc.udp://239.1.2.3:9000"}),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "Group" : info.index == 1 ? "Host" : "Url");
                         });

TEST(Multicast, AnInterfaceThatIsNotThereIsStatus3) {
    const auto run = runProgram({testing_support::dumpPath(), "--port", "0", "--group", "239.1.2.3",
                                 "--interface", "no-such-interface"});
    EXPECT_EQ(run.exitStatus, 3) << run.err;
    EXPECT_NE(run.err.find("no interface \"no-such-interface\""), std::string::npos) << run.err;
}

}  // namespace
