#!/usr/bin/env bash
# Installs the Debian packages that are missing: those named on the command
# line, or else every one in scripts/packages.txt (what the build, the tests
# and the tools need). When another apt-get or dpkg holds the lock, it waits
# for it (up to 10 minutes) instead of failing, and a failed package-list
# update is tried again a few times.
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
  lock_wait=(-o DPkg::Lock::Timeout=600)
  for attempt in 1 2 3 4 5 6; do
    "${sudo_cmd[@]}" apt-get "${lock_wait[@]}" update -qq && break
    ((attempt < 6)) || { echo "setup: apt-get update failed $attempt times" >&2; exit 1; }
    echo "setup: apt-get update failed; trying again in 20 s" >&2
    sleep 20
  done
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
