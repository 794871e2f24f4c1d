#!/usr/bin/env bash
# The osc library as other programs get it: installed into a staging prefix
# (public headers only, under include/vantrel/osc, each compiling on its own
# without a POSIX header; the network library's under include/vantrel/oscnet), used by the examples through CMake and through
# pkg-config; linked into a plug-in built with -shared; built as a shared
# library with a versioned SONAME and only its API exported, used by a
# consumer; and cross-built for i686 (run natively, linked statically) and
# for big-endian s390x (run under qemu-user), where the library-only tests
# run and a consumer of the installed headers encodes the worked example.
# Everything it makes lives in one temporary folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=8

fail() {
    echo "library stage: $*" >&2
    exit 1
}

# The packet of the worked example: /mix/ch/3 with i -2, f 0.25, s "hi", T,
# b 01 02 03, h 1; the example prints it twice (encodeInto, message writer).
worked="2f 6d 69 78 2f 63 68 2f 33 00 00 00 2c 69 66 73 54 62 68 00 ff ff ff fe 3e 80 00 00"
worked+=" 68 69 00 00 00 00 00 03 01 02 03 00 00 00 00 00 00 00 00 01"
fader="2f 6d 69 78 65 72 2f 66 61 64 65 72 31 00 00 00 2c 66 00 00 3f 40 00 00"

check_output() {
    local what=$1 expected=$2 got
    shift 2
    got=$("$@") || fail "$what: exit status $?"
    [[ "$got" == "$expected" ]] || fail "$what printed '$got'"
    echo "ok: $what"
}

check_worked_example() {
    check_output "$1" "$worked"$'\n'"$worked" "${@:2}"
}

public_headers=(all diagnostics error export message osc types value version writer bundle framing reader result timetag print)
# Installed beside them, for the public inline code; each says it is no interface.
detail_headers=(argtable layout reading wire writing)
net_headers=(address coercion descriptor dial dispatch endpoint error export held_bundles held_timer loop loop_thread origin pattern serve server socket tcp_client tcp_listener udp)

# check_staged_headers PREFIX [net]: with "net", the network library's
# headers are there too (a library-only build installs the codec alone).
check_staged_headers() {
    local prefix=$1 with_net=${2:-} header expected
    for header in "${public_headers[@]}"; do
        [[ -f "$prefix/include/vantrel/osc/$header.h" ]] || fail "$prefix lacks include/vantrel/osc/$header.h"
    done
    for header in "${detail_headers[@]}"; do
        grep -q "no interface" "$prefix/include/vantrel/osc/detail/$header.h" ||
            fail "$prefix lacks include/vantrel/osc/detail/$header.h or its no-interface note"
    done
    expected=$(printf './vantrel/osc/%s.h\n' "${public_headers[@]}"; printf './vantrel/osc/detail/%s.h\n' "${detail_headers[@]}")
    if [[ -n "$with_net" ]]; then
        for header in "${net_headers[@]}"; do
            [[ -f "$prefix/include/vantrel/oscnet/$header.h" ]] || fail "$prefix lacks include/vantrel/oscnet/$header.h"
        done
        expected+=$'\n'$(printf './vantrel/oscnet/%s.h\n' "${net_headers[@]}")
    fi
    local extra
    extra=$(cd "$prefix/include" && find . -type f | sort | grep -v -x -F "$expected" || true)
    [[ -z "$extra" ]] || fail "headers installed beside the public ones: $extra"
    [[ ! -e "$prefix/include/osc" ]] || fail "a top-level include/osc was installed"
}

echo "== static library, staging prefix"
cmake -S . -B "$work/static" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF -DVANTREL_WERROR=ON >/dev/null
cmake --build "$work/static" -j"$jobs" >/dev/null
stage="$work/stage"
cmake --install "$work/static" --prefix "$stage" >/dev/null
check_staged_headers "$stage" net
for header in "${public_headers[@]}"; do
    echo "#include <osc/$header.h>" | c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c++ - \
        -I"$stage/include/vantrel" || fail "the installed header osc/$header.h does not compile on its own"
    # Only the C++ standard library and the library's own headers.
    if grep -E '^#include <' "$stage/include/vantrel/osc/$header.h" | grep -v -E '^#include <(c[a-z]+|[a-z_]+)>$'; then
        fail "osc/$header.h includes a header that is not the C++ standard library's"
    fi
    if grep -E '^#include <(c?(errno|fcntl|signal|stdio|unistd|pthread|poll|time))|sys/|netinet/|arpa/' \
        "$stage/include/vantrel/osc/$header.h"; then
        fail "osc/$header.h includes a POSIX or C header"
    fi
done
echo "ok: every installed header compiles on its own and includes only the C++ standard library"
for header in "${net_headers[@]}"; do
    echo "#include <oscnet/$header.h>" | c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c++ - \
        -I"$stage/include/vantrel" || fail "the installed header oscnet/$header.h does not compile on its own"
done
echo "ok: every installed network header compiles on its own"

cmake -S examples -B "$work/example-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$work/example-cmake" >/dev/null
check_output "fader example through CMake" "$fader" "$work/example-cmake/fader_packet"
check_worked_example "worked example through CMake" "$work/example-cmake/worked_example"
# The reading example on the worked example sent size-prefixed, as over TCP.
check_read_packets() {
    local what=$1 got
    shift
    got=$(python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]))' "00 00 00 30 $worked" |
        "$@" --size-prefixed) || fail "$what: exit status $?"
    [[ "$got" == '/mix/ch/3 ifsTbh -2 0.250000 "hi" #T [3b 0x1 0x2 0x3] 1' ]] || fail "$what printed '$got'"
    echo "ok: $what"
}
check_read_packets "reading example through CMake" "$work/example-cmake/read_packets"
pc_flags() { PKG_CONFIG_PATH="$1/lib/pkgconfig" pkg-config --cflags --libs vantrel-osc; }
# shellcheck disable=SC2046  # the flags are words
c++ -std=c++20 -o "$work/worked-pkgconfig" examples/worked_example.cpp $(pc_flags "$stage")
check_worked_example "worked example through pkg-config" "$work/worked-pkgconfig"

# The UDP responder answers a message to its sender from the port it listens on.
check_responder() {
    local what=$1 responder=$2 port got
    coproc RESPONDER { "$responder" 127.0.0.1:0 1; }
    read -r -u "${RESPONDER[0]}" _ _ port || fail "$what printed no port"
    got=$(python3 - "$port" <<'PY'
import socket, sys
port = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(5)
s.sendto(bytes.fromhex("2f 61 00 00 2c 00 00 00"), ("127.0.0.1", port))
data, sender = s.recvfrom(100)
print(sender[1] == port, data.hex(" "))
PY
) || fail "$what did not answer"
    wait "$RESPONDER_PID" || fail "$what ended with status $?"
    [[ "$got" == "True 2f 72 65 70 6c 79 00 00 2c 73 00 00 2f 61 00 00" ]] || fail "$what answered '$got'"
    echo "ok: $what"
}
[[ -x "$work/example-cmake/multicast_listener" ]] || fail "the multicast listener was not built through CMake"
check_responder "UDP responder through CMake" "$work/example-cmake/responder"
pc_net_flags() { PKG_CONFIG_PATH="$1/lib/pkgconfig" pkg-config --cflags --libs vantrel-osc-net; }
# shellcheck disable=SC2046  # the flags are words
c++ -std=c++20 -o "$work/responder-pkgconfig" examples/responder.cpp $(pc_net_flags "$stage")
check_responder "UDP responder through pkg-config" "$work/responder-pkgconfig"

# The TCP listener prints a line for each packet, from a size-prefixed
# sender and from a SLIP sender alike.
check_tcp_listener() {
    local what=$1 listener=$2 out="$work/tcp-listener.out" pid port
    timeout 30 "$listener" --count 2 >"$out" &
    pid=$!
    for _ in $(seq 50); do
        [[ -s "$out" ]] && break
        sleep 0.1
    done
    port=$(sed -n '1s/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out")
    [[ -n "$port" ]] || fail "$what printed no port"
    python3 - "$port" <<'PY' || fail "$what took no connection"
import socket, sys
packet = bytes.fromhex("2f 61 00 00 2c 00 00 00")
for frame in (len(packet).to_bytes(4, "big") + packet, b"\xc0" + packet + b"\xc0"):
    with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5) as sender:
        sender.sendall(frame)
PY
    wait "$pid" || fail "$what ended with status $?"
    [[ $(grep -c ' 8 bytes /a$' "$out") == 2 ]] || fail "$what printed: $(cat "$out")"
    echo "ok: $what"
}
check_tcp_listener "TCP listener through CMake" "$work/example-cmake/tcp_listener"
# shellcheck disable=SC2046  # the flags are words
c++ -std=c++20 -o "$work/tcp-listener-pkgconfig" examples/tcp_listener.cpp $(pc_net_flags "$stage")
check_tcp_listener "TCP listener through pkg-config" "$work/tcp-listener-pkgconfig"

echo "== a plug-in linked with the static library"
cat >"$work/plugin.cpp" <<'EOF'
#include <osc/message.h>

#include <cstddef>
#include <cstdint>

// What a host calls: the fader packet into its buffer, or 0.
extern "C" __attribute__((visibility("default"))) std::size_t plugin_fader_packet(std::uint8_t* out,
                                                                                  std::size_t room) {
    const osc::OSCMessage message{"/mixer/fader1", {osc::arg(0.75f)}};
    const auto packet = osc::encodeInto(message, {out, room});
    return packet ? packet->size() : 0;
}
EOF
# shellcheck disable=SC2046
c++ -std=c++20 -fPIC -shared -Wl,--no-undefined -o "$work/plugin.so" "$work/plugin.cpp" $(pc_flags "$stage") ||
    fail "the plug-in does not link against the static library"
# The library's own functions stay inside the plug-in (hidden visibility);
# only the plug-in's entry and the inline code it compiled itself are seen.
exported=$(nm -D --defined-only "$work/plugin.so" | c++filt | grep -E ' T .*osc::' || true)
[[ -z "$exported" ]] || fail "the plug-in exports the library's functions: $exported"
cat >"$work/host.cpp" <<'EOF'
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

int main(int, char** argv) {
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    using Fader = std::size_t (*)(std::uint8_t*, std::size_t);
    const auto fader = reinterpret_cast<Fader>(dlsym(plugin, "plugin_fader_packet"));
    std::uint8_t packet[64];
    const std::size_t size = fader == nullptr ? 0 : fader(packet, sizeof packet);
    for (std::size_t i = 0; i < size; ++i) {
        std::printf("%02x%c", packet[i], i + 1 == size ? '\n' : ' ');
    }
    dlclose(plugin);
    return size == 0;
}
EOF
c++ -std=c++20 -o "$work/host" "$work/host.cpp" -ldl
check_output "a host loads the plug-in, which encodes the fader packet" "$fader" "$work/host" "$work/plugin.so"

echo "== shared library"
cmake -S . -B "$work/shared" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DVANTREL_LIBRARY_ONLY=ON \
    -DVANTREL_WERROR=ON >/dev/null
cmake --build "$work/shared" -j"$jobs" >/dev/null
ctest --test-dir "$work/shared" -j"$jobs" --output-on-failure >/dev/null || fail "the library tests fail on the shared library"
echo "ok: the library tests pass on the shared library"
shared_stage="$work/shared-stage"
cmake --install "$work/shared" --prefix "$shared_stage" >/dev/null
check_staged_headers "$shared_stage"
library=$(readlink -f "$shared_stage/lib/libvantrel-osc.so")
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ "$soname" == libvantrel-osc.so.0.3 ]] || fail "SONAME '$soname', not libvantrel-osc.so.0.3"
[[ -L "$shared_stage/lib/libvantrel-osc.so.0.3" ]] || fail "no libvantrel-osc.so.0.3 link"
echo "ok: SONAME $soname"
internal=$(nm -D --defined-only "$library" | c++filt | grep -E 'osc::(v0_3::)?(detail|wire)|osc::(v0_3::)?\(anonymous' || true)
[[ -z "$internal" ]] || fail "the shared library exports internals: $internal"
# Read whole first: grep -q stops at its first match, which under pipefail
# would fail the pipeline by the SIGPIPE of the demangler still writing.
exported_api=$(nm -D --defined-only "$library" | c++filt)
# The API lives in the inline namespace of the release (osc::v0_3), which
# follows the SONAME.
grep -q 'osc::v0_3::encodeInto' <<<"$exported_api" || fail "the shared library does not export osc::v0_3::encodeInto"
echo "ok: only the API is exported"
cmake -S examples -B "$work/example-shared" -G Ninja -DCMAKE_PREFIX_PATH="$shared_stage" >/dev/null
cmake --build "$work/example-shared" >/dev/null
readelf -d "$work/example-shared/worked_example" | grep -q 'NEEDED.*libvantrel-osc.so.0.3' ||
    fail "the CMake consumer is not linked to the shared library"
check_worked_example "worked example on the shared library, through CMake" "$work/example-shared/worked_example"
check_read_packets "reading example on the shared library, through CMake" "$work/example-shared/read_packets"
# shellcheck disable=SC2046
c++ -std=c++20 -o "$work/worked-shared-pkgconfig" examples/worked_example.cpp $(pc_flags "$shared_stage")
check_worked_example "worked example on the shared library, through pkg-config" \
    env LD_LIBRARY_PATH="$shared_stage/lib" "$work/worked-shared-pkgconfig"

# cross TARGET MACHINE [RUNNER...]: MACHINE as `file` names it.
cross() {
    local target=$1 machine=$2 runner=("${@:3}")
    echo "== cross build for $target"
    local build="$work/$target"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_WERROR=ON -DVANTREL_LIBRARY_ONLY=ON \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$target-linux-gnu.cmake" \
        -DVANTREL_GTEST_SOURCE=/usr/src/googletest >/dev/null
    cmake --build "$build" -j"$jobs" >/dev/null 2>"$work/$target-build.log" || {
        cat "$work/$target-build.log"
        fail "the $target build fails"
    }
    ctest --test-dir "$build" -j"$jobs" --output-on-failure -L library >"$work/$target-tests.log" || {
        cat "$work/$target-tests.log"
        fail "the library tests fail on $target"
    }
    echo "ok: $(grep -E 'tests passed' "$work/$target-tests.log") on $target"
    cmake --install "$build" --prefix "$work/$target-stage" >/dev/null
    check_staged_headers "$work/$target-stage"
    local flags
    flags=$(pc_flags "$work/$target-stage")
    # shellcheck disable=SC2086
    "$target-linux-gnu-g++" -std=c++20 -Wall -Wextra -Werror -static -o "$work/$target-worked" \
        examples/worked_example.cpp $flags
    file "$work/$target-worked" | grep -q "$machine" || fail "the $target consumer is not a $machine program"
    check_worked_example "worked example from the installed headers on $target" "${runner[@]}" "$work/$target-worked"
}

cross i686 "Intel 80386"
cross s390x "IBM S/390" qemu-s390x
