#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and tests the Rust crates (stavelin-sys and stavelin, doctests included) offline with
# Debian's rustc and cargo, against the library installed under $STAVELIN_PREFIX. Without
# STAVELIN_PREFIX, the library of the dev build (build/dev, or $STAVELIN_BUILD_DIR) is built if
# needed and installed into a prefix inside that build tree. Everything cargo writes stays in the
# build tree too.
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
export STAVELIN_PREFIX
libdir="$STAVELIN_PREFIX/lib"
[ -d "$libdir" ] || libdir="$(dirname "$(find "$STAVELIN_PREFIX" -name 'libstavelin.so' | head -n 1)")"
export PKG_CONFIG_PATH="$libdir/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

# Debian's toolchain explicitly: a newer rustup cargo may come first on PATH.
cargo=/usr/bin/cargo
export RUSTC=/usr/bin/rustc RUSTDOC=/usr/bin/rustdoc
export CARGO_TARGET_DIR="${CARGO_TARGET_DIR:-$build/bindings/rust-target}"
export CARGO_HOME="${CARGO_HOME_FOR_STAVELIN:-$build/bindings/cargo-home}"

cd "$here"
"$cargo" --version
"$cargo" test --offline --workspace
