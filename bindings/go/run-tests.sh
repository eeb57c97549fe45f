#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Vets and tests the Go module offline (GOFLAGS=-mod=mod GOPROXY=off) with Debian's go, against
# the library installed under $STAVELIN_PREFIX, found through its stavelin.pc. Without
# STAVELIN_PREFIX, the library of the dev build (build/dev, or $STAVELIN_BUILD_DIR) is built if
# needed and installed into a prefix inside that build tree; Go's caches stay there too.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${STAVELIN_BUILD_DIR:-$root/build/dev}"

if [ -z "${STAVELIN_PREFIX:-}" ]; then
  [ -f "$build/build.ninja" ] || cmake --preset dev -S "$root" >/dev/null
  cmake --build "$build" -j6 --target stavelin stavelin_static stavelin_core stavelin_tool >/dev/null
  STAVELIN_PREFIX="$build/bindings/prefix"
  cmake --install "$build" --prefix "$STAVELIN_PREFIX" >/dev/null
fi
libdir="$STAVELIN_PREFIX/lib"
[ -d "$libdir" ] || libdir="$(dirname "$(find "$STAVELIN_PREFIX" -name 'libstavelin.so' | head -n 1)")"
export PKG_CONFIG_PATH="$libdir/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

export GOFLAGS=-mod=mod GOPROXY=off GOTOOLCHAIN=local
# Warnings in the C helpers are errors here: a helper whose types drift from stavelin.h warns.
export CGO_CFLAGS="${CGO_CFLAGS:--g -O2} -Werror"
export GOCACHE="${GOCACHE:-$build/bindings/go-cache}"
export GOPATH="$build/bindings/go-path"
go=/usr/lib/go-1.19/bin/go
[ -x "$go" ] || go=/usr/bin/go

cd "$here"
"$go" version
unformatted="$(gofmt -l .)"
if [ -n "$unformatted" ]; then
  echo "not gofmt-formatted: $unformatted" >&2
  exit 1
fi
"$go" vet ./...
"$go" test -race -count=1 ./...
