/*
 * Holds the text that main writes to standard output when the command line asks for help. The view
 * points into a string literal, so it stays valid for the whole run and nobody has to free it.
 * Nothing ties the text to the rules table in options.cpp, so an option added, renamed or given
 * other limits there has to be changed here by hand.
 */
#include "cmd/vantrel-dump/help.h"

namespace vantrel::dump {

std::string_view helpScreen() {
    // The text begins right after the opening parenthesis, so no blank line comes first. A closing
    // parenthesis directly followed by a double quote would end the literal early.
    return R"(NAME:
   vantrel-dump - receive OSC messages via UDP or TCP and print them

USAGE:
   vantrel-dump --port int [options]
   vantrel-dump [options] port
   vantrel-dump [options] osc.udp://[host]:port | osc.tcp://[host]:port

OPTIONS:
   --port int            port to listen on; 0 takes a free one, named on standard error
   --host string         address or multicast group to listen on, as digits (default: every interface)
   --protocol string     protocol to listen with (tcp or udp) (default: "udp")
   --slip                packets are SLIP frames (under tcp: every connection)
   --size-prefix         tcp packets are size-prefixed (default: detected per connection)
   --json                print JSON Lines, one line per packet
   --hex                 print each packet in hex, one line per packet
   --raw, -r             write each message's bytes as they arrived, as oscdump -r
   --count int           stop after this many messages (each message of a bundle counts)
   --idle seconds        stop after this long without a packet
   --filter pattern      print only messages whose address matches this OSC pattern
   --sender              show the sender's address
   --strict              refuse messages whose address does not begin with "/"
   --group address       join this multicast group
   --interface name      the group's interface, by name or index
   --buffer bytes        receive buffer to ask the kernel for (default: 8388608)
   -L                    line-buffered, as oscdump -L: output goes out after every batch anyway
   --help, -h            show help

EXIT STATUS:
   0   --count reached, --idle passed, SIGINT or SIGTERM, or the reader of standard output went away
   1   standard output or the socket failed during the run
   2   usage error
   3   cannot listen: the address or port is taken or refused, or the group cannot be joined
)";
}

}  // namespace vantrel::dump
