#!/usr/bin/env bash
# Builds the Debian package in a build tree of its own (the programs only,
# under /usr, with Debian's build flags) and checks it with lintian.
# usage: packaging/make-deb.sh BUILD_DIR JOBS
set -euo pipefail
build=${1:-build-deb}
jobs=${2:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)

# Debian's flags for a package: hardening, a fixed source prefix. CMake
# reads CXXFLAGS and LDFLAGS but not CPPFLAGS, so those go with CXXFLAGS.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# GCC 12 gives false -Wrestrict warnings on std::string at -O2 (its bug
# 105329); they are silenced here only.
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS) -Wno-restrict"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS

[ -f "$build/build.ninja" ] || cmake -S "$here/.." -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DKOVA_TESTS=OFF \
  -DCMAKE_STRIP="$here/strip.sh"
cmake --build "$build" -j "$jobs"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$PWD/packages" >/dev/null)
deb=$(ls "$build"/packages/*.deb)
echo "built $deb"
bash "$here/lintian.sh" "$deb"
