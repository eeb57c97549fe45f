#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages (libstavelin0, libstavelin-dev, stavelin-tools), checks them with
# lintian (no errors allowed), installs them with dpkg, builds the consumer programs of
# tests/install against /usr through find_package and pkg-config, runs them and the installed
# tool, then removes the packages again. The machine is left as it was, also on failure; the
# script refuses to run while any of the three packages is already installed, since removing
# them at the end would then change the machine.
#
#   check-packages.sh [BUILD_DIR]   (default build/deb; needs root or sudo for dpkg)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/deb}
packages=(stavelin-tools libstavelin-dev libstavelin0)  # in the order they are removed

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Whether dpkg knows the package as anything but removed (unpacked, half-configured, ...).
is_present() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)
  [ -n "$status" ] && [ "$status" != not-installed ] && [ "$status" != config-files ]
}

for package in "${packages[@]}"; do
  if is_present "$package"; then
    echo "check-packages: $package is already installed; remove it first" >&2
    exit 1
  fi
done

echo "== building the packages in $build_dir =="
cmake --preset deb -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j6 >/dev/null
rm -f "$build_dir"/*.deb
(cd "$build_dir" && cpack -G DEB >cpack.log 2>&1) \
  || { cat "$build_dir/cpack.log" >&2; echo "check-packages: cpack failed" >&2; exit 1; }
debs=()
for package in "${packages[@]}"; do
  found=("$build_dir/${package}"_*.deb)
  [ -f "${found[0]}" ] || { echo "check-packages: no package $package built" >&2; exit 1; }
  debs+=("${found[0]}")
done
printf '  %s\n' "${debs[@]}"

echo "== lintian =="
# Errors fail the check; warnings are shown. (Run as root, lintian only says it is not
# recommended.)
lintian_status=0
lintian_output=$(lintian --fail-on error "${debs[@]}" 2>&1) || lintian_status=$?
grep -v "running with root privileges is not recommended" <<<"$lintian_output" || true
[ "$lintian_status" -eq 0 ] || { echo "check-packages: lintian reports errors" >&2; exit 1; }

work_dir=$(mktemp -d)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
# Runs however the script ends: removes the packages and checks that nothing of them is left.
remove_packages() {
  local status=$?
  echo "== dpkg -r =="
  "${sudo_cmd[@]}" dpkg -r "${packages[@]}" >/dev/null || status=1
  rm -rf "$work_dir"
  for package in "${packages[@]}"; do
    if is_present "$package"; then
      echo "check-packages: $package is still installed" >&2
      status=1
    fi
  done
  for leftover in /usr/bin/stavelin "/usr/lib/$multiarch/libstavelin.so.0" \
                  /usr/include/stavelin.h; do
    if [ -e "$leftover" ]; then
      echo "check-packages: $leftover left after dpkg -r" >&2
      status=1
    fi
  done
  [ "$status" -ne 0 ] || echo "check-packages: passed"
  exit "$status"
}
trap remove_packages EXIT
trap 'exit 1' INT TERM  # so that an interrupted run cleans up too

echo "== dpkg -i =="
"${sudo_cmd[@]}" dpkg -i "${debs[@]}" >/dev/null

# Every consumer program prints this line when all its checks pass.
run_consumer() {
  local output
  output=$("$@")
  grep -q "consumer: all checks passed" <<<"$output" \
    || { echo "check-packages: $* printed: $output" >&2; exit 1; }
  echo "  ok: $(basename "$1")"
}

echo "== find_package from /usr =="
# No prefix path and no package registry: only the system's own directories are searched.
cmake -S tests/install -B "$work_dir/cmake" -G Ninja -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
      -DSTAVELIN_WANTED_VERSION=0.1 >/dev/null
found_dir=$(sed -n 's/^stavelin_DIR:PATH=//p' "$work_dir/cmake/CMakeCache.txt")
[ "$found_dir" = "/usr/lib/$multiarch/cmake/stavelin" ] \
  || { echo "check-packages: find_package found stavelin in '$found_dir'" >&2; exit 1; }
cmake --build "$work_dir/cmake" >/dev/null
for program in consumer_shared consumer_static consumer_core; do
  run_consumer "$work_dir/cmake/$program"
done
# /lib is /usr/lib on a merged-/usr system.
ldd "$work_dir/cmake/consumer_shared" | grep -Eq "libstavelin.so.0 => (/usr)?/lib/$multiarch/" \
  || { echo "check-packages: consumer_shared does not load the packaged library" >&2; exit 1; }
cmake -S tests/install/c_only -B "$work_dir/c-only" -G Ninja \
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
cmake --build "$work_dir/c-only" >/dev/null
for program in c_consumer_shared c_consumer_static; do
  run_consumer "$work_dir/c-only/$program"
done

echo "== pkg-config from /usr =="
# Only the system's pkg-config directories, never a stavelin.pc of a local prefix.
pc_dirs="/usr/lib/$multiarch/pkgconfig:/usr/share/pkgconfig"
version=$(PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=$pc_dirs pkg-config --modversion stavelin)
deb_version=$(dpkg-query -W -f='${Version}' libstavelin-dev)
[ "$version-1" = "$deb_version" ] \
  || { echo "check-packages: pkg-config says $version, the package is $deb_version" >&2; exit 1; }
# shellcheck disable=SC2046  # the flags are words
cc tests/install/consumer.c $(PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=$pc_dirs \
  pkg-config --cflags --libs stavelin) -o "$work_dir/pkg_config_shared"
run_consumer "$work_dir/pkg_config_shared"

echo "== the installed tool =="
unset LD_LIBRARY_PATH
/usr/bin/stavelin ticks --tiers examples/data/ladder.csv --csv examples/data/distances.csv \
  --columns distance >"$work_dir/ticks.csv"
cmp "$work_dir/ticks.csv" tools/tests/expected/ticks_ladder.csv \
  || { echo "check-packages: /usr/bin/stavelin printed something else" >&2; exit 1; }
echo "  ok: /usr/bin/stavelin ticks"
/usr/bin/stavelin --version | grep -qw "$version" \
  || { echo "check-packages: stavelin --version does not say $version" >&2; exit 1; }
echo "  ok: stavelin --version says $version"
if command -v man >/dev/null; then
  man -w stavelin | grep -q "^/usr/share/man/man1/stavelin.1.gz$" \
    || { echo "check-packages: man finds no stavelin(1)" >&2; exit 1; }
  echo "  ok: man stavelin"
fi
[ -f "/usr/share/doc/stavelin/LICENSE" ] && [ -f /usr/share/doc/libstavelin0/copyright ] \
  || { echo "check-packages: licence or copyright file missing" >&2; exit 1; }

