// Reading the receiver's address on any text: nothing crashes, an accepted
// address names a port in 0 to 65535 that is the decimal text (with an
// optional sign) after the last colon and the host before it, and a refused one says what is wrong with it.
// An input holding a zero byte is also a host and a 32-bit port, joined the
// way the command joins them (bare, and in brackets), which must read back
// unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "cmd/vantrel/address.h"
#include "cmd/vantrel/output.h"
#include "fuzz/finding.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text, const std::string& detail = {}) {
    fuzzing::fail(std::string(what) + " for " + vantrel::quote(text) + " " + detail);
}

void check(bool holds, const char* what, std::string_view text, const std::string& detail = {}) {
    if (!holds) {
        fail(what, text, detail);
    }
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr std::string_view reasons[] = {
    "too many colons in address", "missing ']' in address",  "unexpected '[' in address",
    "unexpected ']' in address",  "missing port in address", "invalid port",
};

void checkAccepted(std::string_view text, const vantrel::ReceiverAddress& address) {
    const auto colon = text.rfind(':');
    check(colon != std::string_view::npos, "accepted without a colon", text);
    std::string_view portText = text.substr(colon + 1);
    const bool negative = portText.starts_with('-');
    if (negative || portText.starts_with('+')) {
        portText.remove_prefix(1);
    }
    check(!portText.empty() && std::all_of(portText.begin(), portText.end(), isDigit),
          "accepted a port that is not decimal", text);
    std::uint64_t port = 0;
    for (const char digit : portText) {
        port = std::min<std::uint64_t>(port * 10 + static_cast<std::uint64_t>(digit - '0'), 1u << 20);
    }
    check(port <= 65535 && !(negative && port != 0), "accepted a port out of range", text);
    check(address.port == port, "port read", text, std::to_string(address.port));

    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        check(host.find_first_of("[]") == std::string_view::npos, "accepted nested brackets", text);
    } else {
        check(host.find_first_of(":[]") == std::string_view::npos, "accepted a bare colon or bracket", text);
    }
    check(address.host == host, "host read", text, vantrel::quote(address.host));
}

// The reason names the offending text ("address ::1:9000: too many colons
// in address", "address -1: invalid port"), or only what is wrong when that
// text is empty.
void checkRefused(std::string_view text, const std::string& reason) {
    const bool known = std::any_of(std::begin(reasons), std::end(reasons), [&](std::string_view what) {
        return reason == what ||
               (reason.starts_with("address ") && reason.ends_with(": " + std::string(what)));
    });
    check(known, "unknown reason", text, reason);
}

void checkText(std::string_view text) {
    const auto read = vantrel::readAddress(text, vantrel::Transport::udp);
    if (const auto* address = std::get_if<vantrel::ReceiverAddress>(&read)) {
        checkAccepted(text, *address);
    } else {
        checkRefused(text,
                     std::get<vantrel::NetError>(read).text.substr(std::string_view("dial udp: ").size()));
    }
}

// A host and a port joined as "host:port", or as "[host]:port" when the host
// holds a colon, read back as exactly that host and port when the port is in
// range, and as an invalid port otherwise.
void checkJoinedText(const std::string& text, std::string_view host, std::int32_t port) {
    const auto read = vantrel::readAddress(text, vantrel::Transport::udp);
    const auto* address = std::get_if<vantrel::ReceiverAddress>(&read);
    if (port < 0 || port > 65535) {
        check(address == nullptr, "accepted a port out of range", text);
        check(std::get<vantrel::NetError>(read).text.ends_with("invalid port"), "out-of-range port reason",
              text, std::get<vantrel::NetError>(read).text);
        return;
    }
    check(address != nullptr, "refused a well-formed host and port", text,
          address ? "" : std::get<vantrel::NetError>(read).text);
    check(address->host == host && address->port == port, "joined address reads back differently", text);
}

void checkJoined(std::string_view host, std::int32_t port) {
    if (host.find_first_of("[]") != std::string_view::npos) {
        return;
    }
    if (host.find(':') == std::string_view::npos) {
        checkJoinedText(vantrel::netAddress(host, port), host, port);
    }
    checkJoinedText(vantrel::netAddress("[" + std::string(host) + "]", port), host, port);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::keepReportChannel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkText(text);
    const auto zero = text.find('\0');
    if (zero != std::string_view::npos) {
        std::uint32_t port = 0;
        for (const char byte : text.substr(zero + 1, 4)) {
            port = port << 8 | static_cast<unsigned char>(byte);
        }
        checkJoined(text.substr(0, zero), static_cast<std::int32_t>(port));
    }
    return 0;
}
