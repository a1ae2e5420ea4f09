#!/usr/bin/env bash
# make run: the suite on the sample church in a demo data directory. The
# first time (no control file there yet) demo1 and demo2 make the sample
# church's files; then the main menu starts there, with the module programs
# that are built found through PATH. An existing data set is never replaced:
# to start over, remove the directory (rm -r demo) and run make run again.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
demo=${2:-demo}
top=$(cd "$(dirname "$0")/.." && pwd)
for p in demo1 demo2 kovamenu; do
  if [ ! -x "$build/bin/$p" ]; then
    echo "run-demo: $build/bin/$p is not built" >&2
    exit 1
  fi
done
mkdir -p "$demo"
cd "$demo"
# The help file and the manual live beside the data, where the programs look.
for f in KOVA.HLP KOVA.DOC; do
  [ -f "$top/docs/$f" ] && cp -f "$top/docs/$f" .
done
if [ ! -f CTL_KOVA.DAT ]; then
  "$build/bin/demo1"
  [ -f ACCT_GL.DAT ] || "$build/bin/demo2"
fi
export PATH="$build/bin:$PATH"
exec "$build/bin/kovamenu"
