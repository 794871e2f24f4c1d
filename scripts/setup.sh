#!/usr/bin/env bash
# Installs the Debian packages that are missing: those named on the command
# line, or else every one in scripts/packages.txt (what the build, the tests
# and the tools need).
set -euo pipefail
cd "$(dirname "$0")/.."

wanted=("$@")
if ((${#wanted[@]} == 0)); then
  while read -r package; do
    [[ -z "$package" || "$package" == \#* ]] && continue
    wanted+=("$package")
  done < scripts/packages.txt
fi

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
