// Answers each OSC message it receives over UDP, to its sender and from its
// own port, as an OSC server that acknowledges commands does: the answer is
// "/reply" with the address that came in as its one string argument.
//
//   udp_responder [host:port] [count]
//
// host:port is where it listens (default ":0", every address, a free port);
// it prints "listening on <port>" once it does. It ends after `count`
// messages (default 0: never) or on SIGINT or SIGTERM, which its own handler
// turns into Loop::stop(). A packet that is not an OSC message is skipped.
#include <osc/reader.h>
#include <osc/types.h>
#include <oscnet/loop.h>
#include <oscnet/udp.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

osc::net::Loop* running = nullptr;

void stopRunning(int) {
    // stop() is safe in a signal handler: an atomic flag and an eventfd write.
    running->stop();
}

void fail(const osc::net::NetError& error) {
    const std::string text = osc::net::describe(error);
    std::fprintf(stderr, "udp_responder: %s\n", text.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    const char* address = argc > 1 ? argv[1] : ":0";
    const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;

    auto bound = osc::net::UdpReceiver::bind(address);
    if (!bound) {
        fail(bound.error());
    }
    osc::net::UdpReceiver& receiver = bound.value();
    std::printf("listening on %u\n", static_cast<unsigned>(receiver.port()));
    std::fflush(stdout);

    osc::net::Loop loop;
    running = &loop;
    struct sigaction action {};
    action.sa_handler = stopRunning;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    long answered = 0;
    std::vector<std::uint8_t> answer;
    loop.watch(receiver.fd(), [&] {
        auto batch = receiver.receive();
        if (!batch) {
            fail(batch.error());
        }
        for (const osc::net::Datagram& datagram : batch.value()) {
            const auto packet = osc::readPacket(datagram.Bytes);
            if (datagram.Truncated || !packet || !std::holds_alternative<osc::MessageView>(*packet)) {
                continue;
            }
            const auto& message = std::get<osc::MessageView>(*packet);
            const osc::OSCMessage reply{"/reply", {osc::arg(message.address())}};
            answer = reply.ToBytes();
            if (const auto sent = receiver.reply(datagram, answer); !sent) {
                fail(sent.error());
            }
            if (++answered == count) {
                loop.stop();
            }
        }
    });
    if (const auto ran = loop.run(); !ran) {
        fail(ran.error());
    }
    return 0;
}
