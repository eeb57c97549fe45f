#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Tests every language binding (R, Rust, Go) against one installed copy of the library.
#
#   bindings/run-tests.sh
#
# The library of the dev build (build/dev, or $STAVELIN_BUILD_DIR) is built if needed and
# installed once into a prefix inside that build tree; each binding's own run-tests.sh then
# builds and tests against it through pkg-config, offline.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${STAVELIN_BUILD_DIR:-$root/build/dev}"

[ -f "$build/build.ninja" ] || cmake --preset dev -S "$root" >/dev/null
cmake --build "$build" --target stavelin stavelin_static stavelin_core stavelin_tool >/dev/null
export STAVELIN_PREFIX="$build/bindings/prefix"
rm -rf "$STAVELIN_PREFIX"
cmake --install "$build" --prefix "$STAVELIN_PREFIX" >/dev/null

for language in r rust go; do
  echo "== $language binding =="
  start=$(date +%s)
  bash "$here/$language/run-tests.sh"
  echo "== $language binding passed in $(( $(date +%s) - start )) s =="
done
