#!/bin/bash
# Holds the portable POSIX backend of osc-net to POSIX: the C symbols that
# its library leaves undefined (nm -u) must all be in
# scripts/portable_symbols.txt, and the sources that the portable build
# compiles, comments left out, must name none of the Linux-only calls,
# options and flags that carry no symbol of their own (SO_RXQ_OVFL,
# SOCK_CLOEXEC...), which nm cannot see.
#
#   bash scripts/check_portable.sh build/portable
set -euo pipefail
build=${1:?the portable build folder}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
library=$build/oscnet/libvantrel-osc-net.a
[[ -f $library ]] || { echo "no $library: build the portable preset first" >&2; exit 2; }
grep -q '^VANTREL_NET_BACKEND:STRING=portable$' "$build/CMakeCache.txt" ||
    { echo "$build is not a build of the portable backend" >&2; exit 2; }

status=0
allowed=$(grep -v '^#' "$source_dir/scripts/portable_symbols.txt" | grep -v '^$' | sort -u)
undefined=$(nm -u "$library" | awk 'NF == 2 && $1 == "U" { print $2 }' | grep -v '^_Z' | sort -u)
unexpected=$(comm -23 <(echo "$undefined") <(echo "$allowed"))
if [[ -n $unexpected ]]; then
    echo "symbols of $library outside scripts/portable_symbols.txt:" >&2
    echo "$unexpected" | sed 's/^/  /' >&2
    status=1
fi

# Every source of osc-net but the Linux backend's own files.
forbidden='SO_RXQ_OVFL|SO_MEMINFO|SO_RCVBUFFORCE|SOCK_CLOEXEC|SOCK_NONBLOCK|EFD_[A-Z]+|EPOLL[A-Z_]*|TFD_[A-Z]+|epoll_[a-z0-9]+|eventfd|timerfd_[a-z]+|accept4|pipe2|recvmmsg|sendmmsg|mmsghdr|ip_mreqn|linux/'
for source in "$source_dir"/oscnet/*.cpp "$source_dir"/oscnet/*.h "$source_dir"/oscnet/platform/*.h \
    "$source_dir"/oscnet/platform/posix_*.cpp "$source_dir"/oscnet/platform/portable_*.cpp \
    "$source_dir"/oscnet/platform/poll_readiness.cpp "$source_dir"/oscnet/platform/datagram_udp.cpp; do
    # The preprocessor alone strips the comments, expanding nothing.
    if found=$(g++ -fpreprocessed -dD -E -P -x c++ "$source" 2>/dev/null | grep -nwE "$forbidden"); then
        echo "${source#"$source_dir"/} names what only Linux has:" >&2
        echo "$found" | sed 's/^/  /' >&2
        status=1
    fi
done
[[ $status -eq 0 ]] && echo "portable backend: $(echo "$undefined" | wc -l) symbols, all allowed; no Linux-only names"
exit $status
