#!/usr/bin/env bash
# make run: the suite on a demo data directory. The first time, the
# initializer creates the data files there; after that, the main menu starts.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
demo=${2:-demo}
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$demo"
cd "$demo"
# The help file and the manual live beside the data, where the programs look.
for f in KOVA.HLP KOVA.DOC; do
  [ -f "$top/docs/$f" ] && cp -f "$top/docs/$f" .
done
if [ ! -f CTL_KOVA.DAT ] || [ ! -x "$build/bin/kovamenu" ]; then
  "$build/bin/dataseed"
fi
if [ -x "$build/bin/kovamenu" ]; then
  exec "$build/bin/kovamenu"
fi
