#!/usr/bin/env python3
"""Asks the responder example over UDP, over TCP with a size prefix and over
TCP with SLIP, and holds each answer to the bytes it must be: "/reply" with
the address asked as its string, framed as the question was. Standard
library only. Prints one line per question; exits 1 if any answer differs.

usage: responder_client.py PORT
"""
import socket
import struct
import sys

END, ESC = b"\xc0", b"\xdb"


def padded(text):
    """An OSC string: its bytes, a zero, and zeros up to a multiple of four."""
    data = text + b"\0"
    return data + b"\0" * (-len(data) % 4)


def message(address, *strings):
    return padded(address) + padded(b"," + b"s" * len(strings)) + b"".join(padded(s) for s in strings)


def slip(packet):
    escaped = packet.replace(ESC, ESC + b"\xdd").replace(END, ESC + b"\xdc")
    return END + escaped + END


def size_prefixed(packet):
    return struct.pack(">I", len(packet)) + packet


def read_exactly(connection, size):
    data = b""
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        if not chunk:
            break
        data += chunk
    return data


def ask_udp(port, address):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(5)
        sock.sendto(message(address), ("127.0.0.1", port))
        data, sender = sock.recvfrom(65536)
        # The answer comes from the port asked, so a desk that answers
        # the sender's port reaches this socket.
        return data if sender[1] == port else b"from port %d" % sender[1]


def ask_tcp(port, address, frame, size):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
        connection.sendall(frame(message(address)))
        return read_exactly(connection, size)


def main():
    port = int(sys.argv[1])
    failures = 0
    # The SLIP question holds END and ESC bytes, which the answer repeats
    # and must escape.
    cases = [
        ("udp", b"/py/udp", lambda a: message(b"/reply", a), lambda a, n: ask_udp(port, a)),
        ("tcp", b"/py/tcp", lambda a: size_prefixed(message(b"/reply", a)),
         lambda a, n: ask_tcp(port, a, size_prefixed, n)),
        ("slip", b"/py/slip\xc0\xdb", lambda a: slip(message(b"/reply", a)),
         lambda a, n: ask_tcp(port, a, slip, n)),
    ]
    for name, address, expected_of, ask in cases:
        expected = expected_of(address)
        got = ask(address, len(expected))
        if got == expected:
            print(name, "ok")
        else:
            failures += 1
            print(name, "got", got.hex(" "), "expected", expected.hex(" "))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
