#!/usr/bin/env python3
"""vantrel.exe and vantrel-dump.exe under wine with multicast, broadcast and
IPv6, inside a network namespace of this test's own: a multicast datagram
on the host's namespace would leave by its real interfaces, here it stays
on a loopback that nothing else shares.

    wine_netns_e2e.py WINE DUMP_EXE VANTREL_EXE

The script runs itself again under unshare(1) with a network namespace of
its own (exit 77, a skip, where the system refuses one). The wineserver
creates a wine program's sockets, so the namespace has a wine prefix and a
wineserver of its own, started once for every case and ended at the end.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from loopback_peers import FADER, FADER_WORDS, tcp_receive

WINE, DUMP, VANTREL = sys.argv[1], sys.argv[2], sys.argv[3]
INSIDE = "VANTREL_WINE_NETNS"
SKIPPED = 77
GROUP = "239.1.2.3"

FADER_LINE = rb"^[0-9a-f]{8}\.[0-9a-f]{8} /mixer/fader1 f 0\.750000\n$"

ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8", WINEDEBUG="-all")


def run(program, words):
    done = subprocess.run([WINE, program] + words, capture_output=True, env=ENVIRONMENT, timeout=120)
    return done.stdout, done.stderr, done.returncode


def start_dump(words):
    dump = subprocess.Popen([WINE, DUMP] + words, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENVIRONMENT)
    announced = dump.stderr.readline()
    found = re.search(rb":(\d+)\n$", announced)
    if not found:
        dump.kill()
        raise AssertionError(f"no port announced: {announced!r}")
    return dump, announced, int(found.group(1))


def send_until_printed(dump, sender, destination):
    """Sends FADER to `destination` until the dump (run with --count 1) ends:
    it announces its port before it has joined a group, and a datagram sent
    in between is rightly lost."""
    deadline = time.monotonic() + 60
    while dump.poll() is None and time.monotonic() < deadline:
        sender.sendto(FADER, destination)
        time.sleep(0.2)
    out, err = dump.communicate(timeout=60)
    return out, err, dump.returncode


def udp_receive(family, bind_host, words, setup=None):
    with socket.socket(family, socket.SOCK_DGRAM) as receiver:
        if setup:
            setup(receiver)
        receiver.bind((bind_host, 0))
        receiver.settimeout(30)
        result = run(VANTREL, words(receiver.getsockname()[1]))
        return result, receiver.recv(70000)


class Multicast(unittest.TestCase):
    def test_vantrel_dump_exe_joins_a_group_and_prints_its_datagram(self):
        dump, announced, port = start_dump(["--group", GROUP, "--port", "0", "--count", "1"])
        self.assertRegex(announced, rb"^vantrel-dump: listening on udp 0\.0\.0\.0:\d+\n$")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
            sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
            sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
            out, err, status = send_until_printed(dump, sender, (GROUP, port))
        self.assertRegex(out, FADER_LINE)
        self.assertEqual(status, 0, err)


class Broadcast(unittest.TestCase):
    def test_vantrel_exe_sends_to_the_loopbacks_broadcast_address(self):
        def allow_broadcast(receiver):
            receiver.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)

        result, got = udp_receive(
            socket.AF_INET, "0.0.0.0",
            lambda port: ["--host", "127.255.255.255", "--port", str(port)] + FADER_WORDS, allow_broadcast)
        self.assertEqual(result, (b"", b"", 0))
        self.assertEqual(got.hex(" "), FADER.hex(" "))


class IPv6(unittest.TestCase):
    def test_vantrel_exe_to_the_ipv6_loopback_over_udp_and_tcp(self):
        cases = [
            ("udp", lambda words: udp_receive(socket.AF_INET6, "::1", words), FADER),
            ("tcp", lambda words: tcp_receive(lambda port: run(VANTREL, words(port)), socket.AF_INET6, "::1"), bytes.fromhex("00000018") + FADER),
        ]
        for protocol, receive, wire in cases:
            with self.subTest(protocol=protocol):
                result, got = receive(
                    lambda port: ["--host", "[::1]", "--port", str(port), "--protocol", protocol] + FADER_WORDS)
                self.assertEqual(result, (b"", b"", 0))
                self.assertEqual(got.hex(" "), wire.hex(" "))

    def test_vantrel_dump_exe_on_the_ipv6_loopback(self):
        dump, announced, port = start_dump(["--host", "::1", "--port", "0", "--count", "1", "--sender"])
        self.assertRegex(announced, rb"^vantrel-dump: listening on udp \[::1\]:\d+\n$")
        with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as sender:
            sender.bind(("::1", 0))
            sender_port = sender.getsockname()[1]
            out, err, status = send_until_printed(dump, sender, ("::1", port))
        self.assertIn(f"[::1]:{sender_port}".encode(), out)
        self.assertIn(b"/mixer/fader1 f 0.750000", out)
        self.assertEqual(status, 0, err)


def set_up_loopback():
    for command in ("ip link set lo up", "ip link set lo multicast on", "ip route add 224.0.0.0/4 dev lo"):
        subprocess.run(command.split(), check=True)


def inside_namespace():
    set_up_loopback()
    wineserver = shutil.which("wineserver", path=os.path.dirname(WINE) + os.pathsep + os.environ.get("PATH", ""))
    with tempfile.TemporaryDirectory(prefix="vantrel-wine-netns-") as prefix:
        ENVIRONMENT["WINEPREFIX"] = prefix
        subprocess.run([wineserver, "-p"], env=ENVIRONMENT, check=True)
        try:
            subprocess.run(["wineboot", "-u"], env=ENVIRONMENT, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
            outcome = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
        finally:
            subprocess.run([wineserver, "-k"], env=ENVIRONMENT)
            subprocess.run([wineserver, "-w"], env=ENVIRONMENT, timeout=60)
    return 0 if outcome.wasSuccessful() else 1


def in_own_namespace():
    """Runs this script again in a network namespace of its own: as root
    with unshare -n, else as a mapped root with unshare -r -n."""
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-r", "-n"]
    probe = subprocess.run(unshare + ["true"], capture_output=True)
    if probe.returncode != 0:
        print(f"skipped: no network namespace of our own ({probe.stderr.decode().strip()})")
        return SKIPPED
    environment = dict(os.environ, **{INSIDE: "1"})
    return subprocess.run(unshare + [sys.executable] + sys.argv, env=environment).returncode


if __name__ == "__main__":
    sys.exit(inside_namespace() if os.environ.get(INSIDE) else in_own_namespace())
