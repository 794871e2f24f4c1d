#!/usr/bin/env python3
"""vantrel-dump.exe under wine, run as a user runs it, fed by senders of this
test's own on the Linux side of the loopback: its standard output, standard
error and exit status.

    wine_dump_e2e.py WINE DUMP_EXE VANTREL_EXE [LINUX_DUMP]

With LINUX_DUMP (the Linux build of the same sources), the text and JSON
printed for a table of packets over UDP, TCP with size prefixes and TCP
with SLIP are held to the Linux program's, byte for byte, but for the
arrival times and the senders' ports, which differ from run to run.
"""
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

WINE, DUMP, VANTREL = sys.argv[1], sys.argv[2], sys.argv[3]
LINUX = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8", WINEDEBUG="-all")


def padded(data):
    return data + b"\0" * (4 - len(data) % 4)


def message(address, types, *arguments):
    return padded(address.encode()) + padded(("," + types).encode()) + b"".join(arguments)


def bundle(tag, *elements):
    return padded(b"#bundle") + struct.pack(">Q", tag) + b"".join(struct.pack(">i", len(e)) + e for e in elements)


def string(text):
    return padded(text.encode())


def blob(data):
    return struct.pack(">i", len(data)) + padded(data) if len(data) % 4 else struct.pack(">i", len(data)) + data


FADER = bytes.fromhex("2f6d697865722f6661646572310000002c6600003f400000")
# One of each kind of argument, bundles nested and not, and a packet that is
# no OSC (a complaint on standard error, not a message).
MESSAGES = [
    FADER,
    message("/ints", "iih", struct.pack(">i", -7), struct.pack(">i", 2**31 - 1), struct.pack(">q", -(2**40))),
    message("/floats", "fdf", struct.pack(">f", 0.1), struct.pack(">d", -1e300), struct.pack(">f", float("inf"))),
    message("/text/grüße", "sSc", string("☃ 𝄞 é ж 中"), string("sym"), struct.pack(">i", ord("x"))),
    message("/rest", "bmtTFNI", blob(b"\x00\x01\x02"), bytes([0, 0x90, 60, 100]), struct.pack(">Q", 0x1234567800000001)),
    message("/empty", ""),
]
PACKETS = [
    MESSAGES[0],
    bundle(0xE000000080000000, MESSAGES[1], bundle(1, MESSAGES[2], MESSAGES[3])),
    b"\x00\x01\x02\x03 no osc",
    MESSAGES[4],
    bundle(0x0000000000000001, MESSAGES[5]),
]
PRINTED = 6


def size_prefixed(packet):
    return struct.pack(">I", len(packet)) + packet


def slip(packet):
    return b"\xc0" + packet.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0"


def start(program, words):
    command = [WINE, program] if program in (DUMP, VANTREL) else [program]
    dump = subprocess.Popen(command + words, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENVIRONMENT)
    announced = dump.stderr.readline()
    found = re.search(rb":(\d+)\n$", announced)
    if not found:
        dump.kill()
        raise AssertionError(f"no port announced: {announced!r}")
    return dump, announced, int(found.group(1))


def finish(dump):
    out, err = dump.communicate(timeout=60)
    return out, err, dump.returncode


def feed(program, transport, form):
    """Runs `program` on a free port, sends PACKETS to it over `transport`
    (udp, tcp or slip) and gives what it printed once it has printed them."""
    words = ["--port", "0", "--count", str(PRINTED)] + form
    if transport != "udp":
        words += ["--protocol", "tcp"] + (["--slip"] if transport == "slip" else ["--size-prefix"])
    dump, announced, port = start(program, words)
    if transport == "udp":
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            for packet in PACKETS:
                sender.sendto(packet, ("127.0.0.1", port))
                time.sleep(0.01)  # in order, and none lost to a full buffer
            result = finish(dump)
    else:
        frame = slip if transport == "slip" else size_prefixed
        with socket.create_connection(("127.0.0.1", port), timeout=30) as sender:
            sender.sendall(b"".join(frame(packet) for packet in PACKETS))
            result = finish(dump)
    return (announced,) + result


def now_ntp():
    return int(time.time()) + 2208988800


def masked(text):
    """Arrival times (within a day of now) and senders' ports, which differ
    between runs, as fixed words."""
    def time_word(match):
        seconds = int(match.group(1), 16)
        return b"TIME" if abs(seconds - now_ntp()) < 86400 else match.group(0)

    text = re.sub(rb"\b([0-9a-f]{8})\.[0-9a-f]{8}\b", time_word, text)
    return re.sub(rb"127\.0\.0\.1:\d+", b"127.0.0.1:PORT", text)


class Feeds(unittest.TestCase):
    def test_every_transport_and_form_prints_the_packets_with_its_status(self):
        for transport in ("udp", "tcp", "slip"):
            for form in ([], ["--json"]):
                with self.subTest(transport=transport, form=form):
                    announced, out, err, status = feed(DUMP, transport, form)
                    protocol = b"udp" if transport == "udp" else b"tcp"
                    self.assertRegex(announced, rb"^vantrel-dump: listening on " + protocol + rb" \[::\]:\d+\n$")
                    self.assertEqual(status, 0, err)
                    self.assertNotIn(b"\r", out + err)
                    self.assertEqual(len(out.splitlines()), PRINTED if not form else PRINTED - 2, out)
                    self.assertIn("☃ 𝄞 é ж 中".encode(), out)
                    drops = b", kernel drops not known" if transport == "udp" else b""
                    self.assertTrue(
                        err.endswith(b"vantrel-dump: " + str(PRINTED).encode() + b" messages printed, 1 malformed" + drops + b"\n"),
                        err,
                    )

    def test_vantrel_exe_to_vantrel_dump_exe(self):
        for transport in ("udp", "tcp"):
            with self.subTest(transport=transport):
                dump, _, port = start(DUMP, ["--port", "0", "--count", "1", "--protocol", transport])
                sent = subprocess.run(
                    [WINE, VANTREL, "--host", "127.0.0.1", "--port", str(port), "--protocol", transport,
                     "--address", "/mixer/fader1", "--arg", "0.75", "--type", "f"],
                    capture_output=True, env=ENVIRONMENT, timeout=120)
                self.assertEqual((sent.stdout, sent.stderr, sent.returncode), (b"", b"", 0))
                out, _, status = finish(dump)
                self.assertEqual(masked(out), b"TIME /mixer/fader1 f 0.750000\n")
                self.assertEqual(status, 0)

    def test_ctrl_c_ends_the_run_with_its_summary_and_status_0(self):
        # wine gives a SIGINT to the console's control handlers as Ctrl-C.
        dump, _, port = start(DUMP, ["--port", "0"])
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            sender.sendto(FADER, ("127.0.0.1", port))
        time.sleep(0.5)
        dump.send_signal(signal.SIGINT)
        out, err, status = finish(dump)
        self.assertEqual(masked(out), b"TIME /mixer/fader1 f 0.750000\n")
        self.assertEqual(err, b"vantrel-dump: 1 message printed, 0 malformed, kernel drops not known\n")
        self.assertEqual(status, 0)


@unittest.skipUnless(LINUX, "no Linux build of vantrel-dump to compare with")
class SameAsLinux(unittest.TestCase):
    def test_text_and_json_over_every_transport(self):
        for transport in ("udp", "tcp", "slip"):
            for form in ([], ["--json"], ["--sender"]):
                with self.subTest(transport=transport, form=form):
                    windows = feed(DUMP, transport, form)
                    linux = feed(LINUX, transport, form)
                    self.assertEqual(masked(windows[1]), masked(linux[1]))
                    self.assertEqual(windows[3], linux[3])
                    if transport != "udp":  # Linux counts the kernel's drops; Winsock does not
                        self.assertEqual(masked(windows[2]), masked(linux[2]))

    def test_usage_errors_and_help(self):
        for words in ([], ["--help"], ["--port", "x"], ["--bogus"], ["--port", "1", "--protocol", "sctp"], ["-é"]):
            with self.subTest(words=words):
                windows = subprocess.run([WINE, DUMP] + words, capture_output=True, env=ENVIRONMENT, timeout=120)
                linux = subprocess.run([LINUX] + words, capture_output=True, env=ENVIRONMENT, timeout=120)
                self.assertEqual((windows.stdout, windows.stderr, windows.returncode),
                                 (linux.stdout, linux.stderr, linux.returncode))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
