#!/usr/bin/env bash
# Runs lintian over a package of the suite: every error and warning fails,
# the informational findings are shown. What stands is explained in
# packaging/lintian-overrides, which the package carries.
# usage: packaging/lintian.sh PACKAGE.deb
set -euo pipefail
deb=$1
if ! command -v lintian >/dev/null; then
  echo "lintian is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
out=$(lintian -I --show-overrides "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[ -n "$out" ] && printf '%s\n' "$out"
if printf '%s\n' "$out" | grep -q '^[EW]:'; then
  echo "lintian: errors or warnings above" >&2
  exit 1
fi
echo "lintian: no errors or warnings"
