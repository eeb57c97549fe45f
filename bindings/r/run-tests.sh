#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds, checks and tests the R package against an installed stavelin library, offline.
#
#   STAVELIN_PREFIX=<prefix> bindings/r/run-tests.sh
#
# STAVELIN_PREFIX is the prefix a built library was installed to (cmake --install <build>
# --prefix <prefix>). Without it, the library of the dev preset's build (build/dev) is built if
# needed and staged into a temporary prefix. Runs `R CMD build` and `R CMD check --no-manual`
# (which runs the testthat suite), and fails on any check WARNING or ERROR.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ -z "${STAVELIN_PREFIX:-}" ]; then
  build="$root/build/dev"
  [ -f "$build/build.ninja" ] || cmake --preset dev -S "$root" >/dev/null
  cmake --build "$build" -j6 --target stavelin >/dev/null
  # Only the shared library, its header and its pkg-config file are needed: stage them rather
  # than install the whole build (tools, Python package) it may not have built.
  STAVELIN_PREFIX="$work/prefix"
  mkdir -p "$STAVELIN_PREFIX/lib/pkgconfig" "$STAVELIN_PREFIX/include"
  cp -P "$build"/libstavelin.so* "$STAVELIN_PREFIX/lib/"
  cp "$root/ffi/include/stavelin.h" "$STAVELIN_PREFIX/include/"
  part() { sed -n "s/^#define STAVELIN_VERSION_$1 \([0-9]*\).*/\1/p" "$root/ffi/include/stavelin.h"; }
  version="$(part MAJOR).$(part MINOR).$(part PATCH)"
  cat > "$STAVELIN_PREFIX/lib/pkgconfig/stavelin.pc" <<PC
prefix=$STAVELIN_PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: stavelin
Description: staged for the R package's tests
Version: $version
Libs: -L\${libdir} -lstavelin
Cflags: -I\${includedir}
PC
fi
export PKG_CONFIG_PATH="$STAVELIN_PREFIX/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
export LD_LIBRARY_PATH="$STAVELIN_PREFIX/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

# The snapshots the tests restore are copies of the C suite's golden files: they must not drift.
for file in "$root"/tests/golden/*.snap; do
  cmp "$file" "$here/tests/testthat/golden/$(basename "$file")"
done

# Offline: the check looks for packages in a repository; give it an empty local one.
mkdir -p "$work/repo/src/contrib"
: > "$work/repo/src/contrib/PACKAGES"
echo "options(repos = c(CRAN = 'file://$work/repo'))" > "$work/Rprofile"
export R_PROFILE_USER="$work/Rprofile"
export _R_CHECK_FORCE_SUGGESTS_=false

cd "$work"
R CMD build "$here" > build.log 2>&1 || { cat build.log; exit 1; }
tarball="$(ls stavelin_*.tar.gz)"
status=0
R CMD check --no-manual "$tarball" > check.log 2>&1 || status=$?
cat check.log
if [ "$status" -ne 0 ] || grep -q "^Status:.*\(WARNING\|ERROR\)" check.log; then
  cat stavelin.Rcheck/tests/testthat.Rout.fail 2>/dev/null || true
  echo "R package check failed" >&2
  exit 1
fi
