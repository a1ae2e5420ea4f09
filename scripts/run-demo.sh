#!/usr/bin/env bash
# make run: the suite on a demo data directory. The first time (no control
# file there yet), the initializer creates the data files; then the main
# menu starts. An existing data set is never given to the initializer again.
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
if [ ! -f CTL_KOVA.DAT ]; then
  "$build/bin/dataseed"
fi
if [ ! -x "$build/bin/kovamenu" ]; then
  echo "run-demo: $build/bin/kovamenu is not built" >&2
  exit 1
fi
exec "$build/bin/kovamenu"
