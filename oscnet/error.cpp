/*
 * Builds the one-line text of a NetError. describe writes the operation, the network and, when
 * there is one, the endpoint, then lets Fault choose the reason: the system's text for none, the
 * resolver's for lookup, a fixed phrase for the rest. The fixed phrases are views of string
 * literals, so they outlive the call and need no copy until they are appended.
 */
#include "oscnet/error.h"

#include <string>

#include "oscnet/platform/sockets.h"

namespace osc::net {
inline namespace v0_3 {
namespace {

std::string_view operationName(Operation operation) noexcept {
    switch (operation) {
        case Operation::dial:
            return "dial";
        case Operation::write:
            return "write";
        case Operation::read:
            return "read";
        case Operation::listen:
            return "listen";
        case Operation::receive:
            return "receive";
        case Operation::setOption:
            return "setsockopt";
    }
    // Reached only by a value outside the enumerators; with no default in the switch, a compiler
    // can warn when a new operation has no name here.
    return "dial";
}

std::string_view faultText(AddressFault fault) noexcept {
    switch (fault) {
        case AddressFault::missingPort:
            return "missing port in address";
        case AddressFault::tooManyColons:
            return "too many colons in address";
        case AddressFault::missingBracket:
            return "missing ']' in address";
        case AddressFault::unexpectedOpenBracket:
            return "unexpected '[' in address";
        case AddressFault::unexpectedCloseBracket:
            return "unexpected ']' in address";
        case AddressFault::invalidPort:
            return "invalid port";
        case AddressFault::noAddress:
            return "no address to dial";
        case AddressFault::invalidUrl:
            return "invalid OSC URL";
        // describe returns for these two before it calls faultText, so their empty text does not
        // reach a message.
        case AddressFault::lookup:
        case AddressFault::none:
            break;
    }
    return "";
}

std::string lookupReason(const NetError& error) {
    // SystemError goes along with the other codes because a resolver code such as EAI_SYSTEM
    // leaves the real cause in errno.
    if (platform::noSuchHost(error.ResolverError)) {
        return "no such host";
    }
    return platform::lookupFailureText(error.ResolverError, error.SystemError);
}

}  // namespace

std::string describe(const NetError& error) {
    std::string text(operationName(error.Operation));
    text.append(" ").append(networkName(error.Network));
    if (!error.Endpoint.empty()) {
        text.append(" ").append(error.Endpoint);
    }
    text.append(": ");
    switch (error.Fault) {
        case AddressFault::none:
            return text.append(platform::errorText(error.SystemError));
        case AddressFault::lookup:
            return text.append("lookup ").append(error.Subject).append(": ").append(lookupReason(error));
        case AddressFault::missingPort:
        case AddressFault::tooManyColons:
        case AddressFault::missingBracket:
        case AddressFault::unexpectedOpenBracket:
        case AddressFault::unexpectedCloseBracket:
        case AddressFault::invalidPort:
        case AddressFault::noAddress:
        case AddressFault::invalidUrl:
            break;
    }
    // An address that gave no socket address: the text read, then why.
    if (!error.Subject.empty()) {
        // Skipped for an empty Subject, which would leave "address : " in the text: noAddress
        // without one reads "dial udp: no address to dial", while invalidPort with "65536" reads
        // "dial udp: address 65536: invalid port".
        text.append("address ").append(error.Subject).append(": ");
    }
    return text.append(faultText(error.Fault));
}

}  // namespace v0_3
}  // namespace osc::net
