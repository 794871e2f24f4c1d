#!/usr/bin/env python3
"""vantrel.exe under wine, run as a user runs it, against receivers of this
test's own on the Linux side of the loopback: the exact bytes that arrive,
and standard output, standard error and the exit status.

    wine_e2e.py WINE VANTREL_EXE [LINUX_VANTREL]

With LINUX_VANTREL (the Linux build of the same sources), every run that
involves no text of the system's is held to the Linux program's, byte for
byte.
"""
import os
import socket
import subprocess
import sys
import unittest

from loopback_peers import FADER, FADER_WORDS, tcp_receive

WINE, EXE = sys.argv[1], sys.argv[2]
LINUX = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
# wine turns the Unix arguments into the Windows command line in the
# locale's encoding: UTF-8 takes every character.
ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8", WINEDEBUG="-all")



def run(program, words):
    command = [WINE, program] if program == EXE else [program]
    done = subprocess.run(command + words, capture_output=True, env=ENVIRONMENT, timeout=120)
    return done.stdout, done.stderr, done.returncode


def padded(text):
    data = text.encode()
    return data + b"\0" * (4 - len(data) % 4)


def udp_receiver():
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    receiver.bind(("127.0.0.1", 0))
    receiver.settimeout(30)
    return receiver


def send_udp(words):
    with udp_receiver() as receiver:
        port = receiver.getsockname()[1]
        result = run(EXE, ["--host", "127.0.0.1", "--port", str(port)] + words)
        return result, receiver.recv(70000)


def send_tcp(words, host="127.0.0.1"):
    return tcp_receive(lambda port: run(EXE, ["--host", host, "--port", str(port), "--protocol", "tcp"] + words))


class Wire(unittest.TestCase):
    def test_the_fader_packet_over_udp_tcp_and_slip(self):
        cases = [
            (send_udp, [], FADER),
            (send_udp, ["--slip"], b"\xc0" + FADER + b"\xc0"),
            (send_tcp, [], bytes.fromhex("00000018") + FADER),
            (send_tcp, ["--slip"], b"\xc0" + FADER + b"\xc0"),
        ]
        for send, more, wire in cases:
            with self.subTest(send=send.__name__, more=more):
                result, got = send(FADER_WORDS + more)
                self.assertEqual(result, (b"", b"", 0))
                self.assertEqual(got.hex(" "), wire.hex(" "))

    def test_a_name_is_looked_up_and_its_addresses_dialed_in_turn(self):
        # localhost (in /etc/hosts) may give ::1 first, where nobody listens:
        # the dial goes on to 127.0.0.1.
        result, got = send_tcp(FADER_WORDS, host="localhost")
        self.assertEqual(result, (b"", b"", 0))
        self.assertEqual(got, bytes.fromhex("00000018") + FADER)

    def test_text_beyond_the_console_code_page_arrives_as_its_utf8(self):
        address, text = "/grüße", "☃ 𝄞 é ж 中"
        result, got = send_udp(["--address", address, "--arg", text])
        self.assertEqual(result, (b"", b"", 0))
        self.assertEqual(got, padded(address) + padded(",s") + padded(text))


class Failures(unittest.TestCase):
    def test_a_refused_dial_gives_the_systems_reason_in_the_linux_frame(self):
        out, err, status = run(EXE, ["--host", "127.0.0.1", "--port", "1", "--protocol", "tcp", "--address", "/a"])
        frame = b"dial tcp 127.0.0.1:1: "
        self.assertTrue(out.startswith(b"Dial err " + frame), out)
        reason = out[len(b"Dial err " + frame):]
        self.assertTrue(reason and b"\r" not in reason and b"\n" not in reason, reason)
        self.assertTrue(err.startswith(b"panic: " + frame + reason + b"\n\ncalls in progress:\n"), err)
        self.assertNotIn(b"\r", err)
        self.assertEqual(status, 2)

    def test_fixed_reasons_and_usage_errors(self):
        cases = [
            (["--host", "::1", "--port", "9000", "--address", "/a"],
             "dial udp: address ::1:9000: too many colons in address"),
            (["--host", "127.0.0.1", "--port", "65536", "--address", "/a", "--protocol", "tcp"],
             "dial tcp: address 65536: invalid port"),
        ]
        for words, text in cases:
            with self.subTest(words=words):
                out, err, status = run(EXE, words)
                self.assertEqual(out, ("Dial err " + text).encode())
                self.assertTrue(err.startswith(("panic: " + text + "\n\n").encode()), err)
                self.assertEqual(status, 2)
        out, err, status = run(EXE, ["--bogus"])
        self.assertTrue(out.startswith(b"NAME:\n   vantrel - "), out)
        self.assertNotIn(b"\r", out)
        self.assertTrue(err.startswith(b"Incorrect Usage: flag provided but not defined: -bogus\n\npanic: "), err)
        self.assertEqual(status, 2)


@unittest.skipUnless(LINUX, "no Linux build of vantrel to compare with")
class SameAsLinux(unittest.TestCase):
    def test_every_text_and_status_that_involves_no_system_text(self):
        cases = [
            [],
            ["--help"],
            ["help", "nope"],
            ["--bogus"],
            ["-\u00e9"],
            ["--port", "\t\u00e9"],
            ["--slip=a\nb"],
            ["--host", "::1", "--port", "9000", "--address", "/a"],
            ["--host", "[::1", "--port", "9000", "--address", "/a", "--protocol", "tcp"],
            ["--host", "127.0.0.1", "--port", "-1", "--address", "/a"],
            ["--host", "127.0.0.1", "--port", "9", "--address", "/a", "--arg", "x", "--type", "q"],
        ]
        for words in cases:
            with self.subTest(words=words):
                self.assertEqual(run(EXE, words), run(LINUX, words))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
