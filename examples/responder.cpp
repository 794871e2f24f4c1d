// Answers each OSC message it receives, over UDP and over TCP on one port
// number, as an OSC server that acknowledges commands does: the answer is
// "/reply" with the address that came in as its one string argument. A
// datagram is answered from the port it was sent to; a TCP message on its
// connection, framed as the sender frames (a size prefix or SLIP).
//
//   responder [host:port] [count]
//
// host:port is where it listens (default ":0", every address, a free port);
// it prints "listening on <port>" once it does, then a line for each message
// it answers: "udp 127.0.0.1:40000 /mixer/fader1". It ends after `count`
// messages (default 0: never) or on SIGINT or SIGTERM, which its own handler
// turns into Server::stop(). Packets that are not OSC are skipped; a reply
// that fails (a sender that closed its connection at once) is told on
// standard error and the server goes on.
#include <osc/types.h>
#include <oscnet/address.h>
#include <oscnet/server.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

osc::net::Server* running = nullptr;

void stopRunning(int) {
    // stop() is safe in a signal handler: an atomic flag and an eventfd write.
    running->stop();
}

void complain(const osc::net::NetError& error) {
    const std::string text = osc::net::describe(error);
    std::fprintf(stderr, "responder: %s\n", text.c_str());
}

[[noreturn]] void fail(const osc::net::NetError& error) {
    complain(error);
    std::exit(2);
}

// Texts from the network are bytes: written as they are, never as a format.
void put(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const char* address = argc > 1 ? argv[1] : ":0";
    const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;

    const auto where = osc::net::readHostPort(address, osc::net::Network::udp);
    if (!where) {
        fail(where.error());
    }
    osc::net::ServerOptions options;
    options.Host = where->Host;
    options.Port = where->Port;
    options.Transports = osc::net::Transports::both;
    options.OnError = complain;
    auto opened = osc::net::Server::open(options);
    if (!opened) {
        fail(opened.error());
    }
    osc::net::Server& server = opened.value();
    std::printf("listening on %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    running = &server;
    struct sigaction action {};
    action.sa_handler = stopRunning;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    long answered = 0;
    server.dispatcher().setFallback(
        [&](const osc::MessageView& message, osc::TimeTag, const osc::net::Origin& origin) {
            put(origin.Transport == osc::net::Transport::tcp ? "tcp " : "udp ");
            put(osc::net::endpointText(origin.Sender));
            put(" ");
            put(message.address());
            put("\n");
            std::fflush(stdout);
            const osc::OSCMessage answer{"/reply", {osc::arg(message.address())}};
            if (const auto sent = osc::net::reply(origin, answer.ToBytes()); !sent) {
                complain(sent.error());
            }
            if (++answered == count) {
                server.stop();
            }
            return true;
        });
    if (const auto ran = server.run(); !ran) {
        fail(ran.error());
    }
    return 0;
}
