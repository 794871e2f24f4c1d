// Listens for OSC over TCP and prints one line for each packet and each
// connection event. Senders may frame their packets with a size prefix
// (OSC 1.0, `vantrel --protocol tcp`, liblo's default) or with SLIP (OSC 1.1,
// `vantrel --protocol tcp --slip`); each connection's first byte tells which.
//
//   tcp_listener [--slip | --size-prefixed] [--count N] [ADDRESS [PORT]]
//
// ADDRESS is a local address (default 127.0.0.1; "" for every one), PORT 0
// (the default) takes a free port. The first line says where it listens: "listening on 127.0.0.1:40000".
// Each packet: "127.0.0.1:40001 #1 24 bytes /mixer/fader1"; each event:
// "127.0.0.1:40001 #1 opened". With --count the program ends after N packets.
// Connections idle for a minute, or holding half a frame for ten seconds, are
// closed; the program ends with status 2 on a usage or listening failure.
#include <oscnet/tcp_listener.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono_literals;

// Texts are bytes: written as they are, never through a format.
void put(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// The packet's address, or bundle marker: its bytes up to the first zero.
std::string_view leadingText(std::span<const std::uint8_t> packet) {
    const auto* bytes = reinterpret_cast<const char*>(packet.data());
    std::size_t length = 0;
    while (length < packet.size() && bytes[length] != '\0') {
        ++length;
    }
    return {bytes, length};
}

void putSource(const osc::net::Endpoint& peer, osc::net::ConnectionId connection) {
    put(osc::net::endpointText(peer));
    put(" #");
    put(std::to_string(connection));
    put(" ");
}

struct Settings {
    osc::net::StreamFraming Framing = osc::net::StreamFraming::detect;
    std::size_t Count = 0;  // 0: run until killed
    std::string Address = "127.0.0.1";
    std::uint16_t Port = 0;
};

bool parse(int argc, char** argv, Settings& settings) {
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--slip") {
            settings.Framing = osc::net::StreamFraming::slip;
        } else if (word == "--size-prefixed") {
            settings.Framing = osc::net::StreamFraming::sizePrefix;
        } else if (word == "--count" && i + 1 < argc) {
            settings.Count = std::strtoull(argv[++i], nullptr, 10);
        } else if (positional == 0 && !word.starts_with("-")) {
            settings.Address = word;
            ++positional;
        } else if (positional == 1 && !word.starts_with("-")) {
            settings.Port = static_cast<std::uint16_t>(std::strtoul(argv[i], nullptr, 10));
            ++positional;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parse(argc, argv, settings)) {
        std::fputs("usage: tcp_listener [--slip | --size-prefixed] [--count N] [ADDRESS [PORT]]\n", stderr);
        return 2;
    }
    osc::net::TcpListenerOptions options;
    options.Framing = settings.Framing;
    options.IdleTimeout = 60s;
    options.PartialFrameTimeout = 10s;

    std::size_t packets = 0;
    const auto onPacket = [&packets](std::span<const std::uint8_t> packet, const osc::net::Endpoint& peer,
                                     osc::net::ConnectionId connection) {
        putSource(peer, connection);
        put(std::to_string(packet.size()));
        put(" bytes ");
        put(leadingText(packet));
        put("\n");
        ++packets;
    };
    const auto onEvent = [](const osc::net::ConnectionEvent& event) {
        putSource(event.Peer, event.Connection);
        put(osc::net::describe(event.Kind));
        if (event.Frame) {
            put(": ");
            put(osc::describe(event.Frame->Code));
            put(" at byte ");
            put(std::to_string(event.Frame->Offset));
        }
        put("\n");
    };

    auto listening =
        osc::net::TcpListener::listen(settings.Address, settings.Port, options, onPacket, onEvent);
    if (!listening) {
        const auto text = osc::net::describe(listening.error());
        std::fprintf(stderr, "%s\n", text.c_str());
        return 2;
    }
    auto& listener = listening.value();
    put("listening on ");
    put(osc::net::endpointText(listener.localEndpoint()));
    put("\n");
    std::fflush(stdout);

    while (settings.Count == 0 || packets < settings.Count) {
        const auto served = listener.step(-1ms);
        if (!served) {
            const auto text = osc::net::describe(served.error());
            std::fprintf(stderr, "%s\n", text.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
