#!/usr/bin/env bash
# The Debian package of a build tree, tested in two steps:
#   build    makes it (BUILD_DIR/package-test/) and checks its dependencies
#   install  installs it, runs the installed programs a little, and removes
#            it again, checking that nothing is left. On this machine itself
#            (as root) in CI, where the run has the machine to itself, and when
#            KOVA_PACKAGE_TEST=system (make stress); exits 77 (skipped) when a
#            package of the suite is installed already (it is not ours to
#            remove). Otherwise, on a machine others test on at the same time
#            (programs in /usr/bin would be found by their tests), into a
#            root directory of its own with dpkg --root.
# usage: packaging/package-test.sh BUILD_DIR build|install
set -euo pipefail
build=$(cd "$1" && pwd)
step=$2
out_dir=$build/package-test
fail() { echo "package test: $*" >&2; exit 1; }

if [ "$step" = build ]; then
  rm -rf "$out_dir"
  (cd "$build" && cpack -G DEB -B "$out_dir" >"$build/package-test.log" 2>&1) ||
    { cat "$build/package-test.log"; fail "cpack failed"; }
  deb=$(ls "$out_dir"/*.deb)
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libssl libtinfo; do
    case "$depends" in *"$lib"*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
  done
  echo "package test: $(basename "$deb") built, Depends: $depends"
  exit 0
fi
for tool in dpkg dpkg-deb cpack; do
  command -v $tool >/dev/null || { echo "package test: no $tool, skipped"; exit 77; }
done
deb=$(ls "$out_dir"/*.deb)
mapfile -t programs < "$build/installed-programs.txt"
if [ "${CI:-}" != true ] && [ "${KOVA_PACKAGE_TEST:-}" != system ]; then
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : > "$root/var/lib/dpkg/status"
  in_root() { dpkg --root="$root" --force-depends --force-not-root "$@" >/dev/null 2>&1; }
  in_root -i "$deb" || fail "dpkg --root -i failed"
  for p in "${programs[@]}"; do
    [ -x "$root/usr/bin/$p" ] || fail "usr/bin/$p not installed"
    [ -f "$root/usr/share/man/man1/$p.1.gz" ] || fail "no manual page for $p"
  done
  case "$("$root/usr/bin/kovafile" 2>&1 || true)" in *"usage: kovafile"*) ;; *) fail "kovafile does not run" ;; esac
  in_root --purge kova || fail "dpkg --root --purge failed"
  left=$(find "$root" -path "$root/var" -prune -o -type f -print)
  [ -z "$left" ] || fail "left after removal: $left"
  echo "package test: $(basename "$deb") installed and removed in a root of its own" \
       "(on this machine itself in CI and in make stress)"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then echo "package test: needs root, skipped"; exit 77; fi

# One package test at a time on a machine, whichever tree it comes from.
exec 9>/run/lock/kova-package-test.lock
flock -w 600 9 || fail "another package test holds the lock"
if dpkg-query -W -f='${Status}' kova 2>/dev/null | grep -q installed; then
  echo "package test: a kova package is installed already, skipped"; exit 77
fi

work=$(mktemp -d)
installed=0
cleanup() {
  if [ $installed -eq 1 ]; then dpkg_locked --purge kova >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# dpkg gives up at once when another dpkg or apt holds its lock; wait for it.
dpkg_locked() {
  local out
  for _ in $(seq 1 120); do
    if out=$(dpkg "$@" 2>&1); then printf '%s\n' "$out"; return 0; fi
    case "$out" in *"lock"*) sleep 1 ;; *) printf '%s\n' "$out" >&2; return 1 ;; esac
  done
  printf '%s\n' "$out" >&2
  return 1
}

installed=1
dpkg_locked -i "$deb" >/dev/null || fail "dpkg -i failed"
for p in "${programs[@]}"; do
  [ -x "/usr/bin/$p" ] || fail "/usr/bin/$p not installed"
  man -w "$p" | grep -q "^/usr/share/man/man1/$p.1.gz$" || fail "no manual page for $p"
done
[ -f /usr/share/kova/KOVA.HLP ] && [ -f /usr/share/kova/KOVA.DOC ] || fail "help or manual missing"
kovafile_out=$(/usr/bin/kovafile 2>&1 || true)
case "$kovafile_out" in *"usage: kovafile"*) ;; *) fail "kovafile gave: $kovafile_out" ;; esac
files=$(dpkg -L kova | while read -r f; do [ -f "$f" ] && echo "$f"; done)

dpkg_locked --purge kova >/dev/null || fail "dpkg --purge failed"
installed=0
for f in $files; do [ ! -e "$f" ] || fail "$f left after removal"; done
[ ! -e /usr/share/kova ] || fail "/usr/share/kova left after removal"
echo "package test: $(basename "$deb") installed, used and removed"
