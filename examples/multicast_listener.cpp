// Joins a multicast group and prints each OSC message sent to it: its
// address, its type tags and who sent it.
//
//   multicast_listener group port [interface] [count]
//
// group is an IPv4 or IPv6 multicast address ("239.1.2.3", "ff12::1234"),
// interface the name of the interface to join on (default: the system's
// choice; IPv6 needs one). Several listeners on this machine may share the
// port. It ends after `count` messages (default 0: never).
#include <oscnet/server.h>

#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const osc::net::NetError& error) {
    const std::string text = osc::net::describe(error);
    std::fprintf(stderr, "multicast_listener: %s\n", text.c_str());
    std::exit(2);
}

// Texts from the network are bytes: written as they are, never as a format.
void put(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: multicast_listener group port [interface] [count]\n");
        return 2;
    }
    const std::string group = argv[1];
    const unsigned interface = argc > 3 && argv[3][0] != '\0' ? if_nametoindex(argv[3]) : 0;
    const long count = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 0;

    // Every address of the port, shared with other listeners on this machine.
    osc::net::ServerOptions options;
    options.Port = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 10));
    options.Udp.ReuseAddress = true;
    options.OnError = fail;
    auto opened = osc::net::Server::open(options);
    if (!opened) {
        fail(opened.error());
    }
    osc::net::Server& server = opened.value();
    if (const auto joined = server.udp()->join(group, interface); !joined) {
        fail(joined.error());
    }
    std::printf("joined %s on port %u\n", group.c_str(), static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    long printed = 0;
    server.dispatcher().setFallback(
        [&](const osc::MessageView& message, osc::TimeTag, const osc::net::Origin& origin) {
            put(message.address());
            put(" ");
            put(message.typeTags());
            put(" from ");
            put(osc::net::endpointText(origin.Sender));
            put("\n");
            std::fflush(stdout);
            if (++printed == count) {
                server.stop();
            }
            return true;
        });
    if (const auto ran = server.run(); !ran) {
        fail(ran.error());
    }
    return 0;
}
