// The names of addresses and interfaces as the system reads them, and the
// receive buffer as it reports it: system_names.cpp for the names, the
// same calls on both systems (Winsock's inet_pton, the IP Helper's
// if_nametoindex), and system_posix.cpp or system_windows.cpp for the rest.
// Thread safety: both may run on any thread.
#pragma once

#include <string>

namespace vantrel::dump {

// An address's bytes as inet_pton reads them (4 for IPv4, 16 for IPv6), so
// that "::1" and "0::1" are one address; empty when the text is no numeric
// address.
[[nodiscard]] std::string addressBytes(const std::string& text);

// The index of the interface of that name, 0 when there is none.
[[nodiscard]] unsigned interfaceByName(const std::string& name);

// The receive buffer granted, from the size a socket reports: Linux reports
// twice what it granted (the other half is its bookkeeping), Winsock what
// it granted.
[[nodiscard]] int grantedReceiveBuffer(int reported);

// Whether a socket may be bound to a multicast group's address, so that
// only the group's datagrams arrive: under POSIX; Winsock binds no
// multicast address, and a member of a group binds the wildcard address.
[[nodiscard]] bool bindsGroupAddress();

}  // namespace vantrel::dump
