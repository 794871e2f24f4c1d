#!/usr/bin/env bash
# Builds the vantrel command alone and sends one fader message to liblo's
# oscdump on a loopback port. It installs only what that needs; the tests and
# their tools are scripts/test.sh's business.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh cmake ninja-build g++ liblo-tools python3
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo --target vantrel >/dev/null

port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
log=$(mktemp)
oscdump -L "$port" >"$log" 2>&1 &
receiver=$!
trap 'kill $receiver 2>/dev/null; rm -f "$log"' EXIT
sleep 0.3

echo "\$ vantrel --host 127.0.0.1 --port $port --address /mixer/fader1 --arg 0.75 --type f"
build/demo/cmd/vantrel/vantrel --host 127.0.0.1 --port "$port" --address /mixer/fader1 --arg 0.75 --type f
echo "exit status $?"
sleep 0.3
echo "oscdump received:"
cat "$log"
