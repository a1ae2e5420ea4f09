#!/usr/bin/env bash
# Installs what building and testing KOVA needs on a fresh Debian machine.
# Idempotent: packages already present are not fetched again.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
      libbenchmark-dev libssl-dev libncurses-dev libsqlite3-dev tmux clang libclang-rt-14-dev less procps
      dpkg-dev fakeroot file lintian man-db zlib1g-dev
      # make bench only: the two embedded stores the record files are compared with
      liblmdb-dev librocksdb-dev)
missing=()
for p in "${pkgs[@]}"; do
  # A package being configured at this moment (a trigger that another dpkg
  # runs) is there too: asking apt for it would only fail on dpkg's lock.
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
    grep -Eq "^install ok (installed|unpacked|half-configured|triggers-awaited|triggers-pending)$" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
