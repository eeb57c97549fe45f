#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the project needs, and nothing it already has; needs root (or
# sudo) when something is missing.
#
#   install-deps.sh           what building the library, the tool and the examples needs
#   install-deps.sh --tests   also what every test, the sanitizer builds, the fuzzers, the
#                             benchmarks, the Python extras (numpy, pandas, Dask) and the
#                             documentation site need
set -euo pipefail

build_packages=(cmake ninja-build g++ pkg-config python3)
test_packages=(
  clang libclang-rt-14-dev           # the clang, sanitizer and fuzzer builds
  clang-format                       # the style of CONTRIBUTING.md
  libgtest-dev libgmock-dev          # the C and C++ tests
  libsimde-dev                       # the AVX-512 kernels tested under emulation
  libbenchmark-dev libnanoflann-dev  # the benchmarks and their kd-tree peer
  libfaiss-dev libopenblas-pthread-dev  # the coverage benchmarks' flat-index peer, with OpenBLAS
  valgrind                           # memory checks of the Python binding
  abigail-tools                      # the ABI guard against the committed description
  rustc cargo golang-go              # the Rust crates and the Go module over the C interface
  librsvg2-bin                       # renders the tool's SVG plots in its tests
  bsdutils                           # `script`: runs the tool under a pseudo-terminal
  hyperfine                          # times the tool's input in bench/tool_input.sh
  python3-numpy python3-pandas python3-dask python3-distributed
  python3-mypy python3-setuptools python3-wheel python3-pip
  python3-yaml                       # reads CITATION.cff in its test
  lintian dpkg-dev file              # builds and checks the Debian packages (check-packages.sh)
  r-base-core r-base-dev r-cran-testthat  # the R package's build, check and tests
  doxygen python3-sphinx python3-breathe   # the documentation site (cmake --workflow --preset docs)
  python3-myst-parser python3-numpydoc
  chromium                           # renders pages of the site in the docs tests
  python3-sklearn python3-matplotlib   # the novelty detector and the plots of the Python package
)

packages=("${build_packages[@]}")
case "${1:-}" in
  "") ;;
  --tests) packages+=("${test_packages[@]}") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
