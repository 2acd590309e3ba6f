#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses it the way an
# outside project would: the library's file names and SONAME, ktdm running
# from the prefix, the simulated camera found beside the library, and a small
# C program built once with pkg-config and once with find_package.
#   install_test.sh BUILD_DIR SOURCE_DIR LIBDIR VERSION "C_FLAGS" "LINKER_FLAGS" HAS_CAMERA
set -euo pipefail
build=$1 source=$2 libdir=$3 version=$4 cflags=$5 ldflags=$6 has_camera=$7
soversion=${version%%.*}
libversion=$(echo "$version" | cut -d. -f1-3)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix with blank"
export KTTORVEX_DURUVEZ_DATA_DIR="$work/data"
export KTGORSE_DEVICE_COUNT=1

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
lib="$prefix/$libdir"

# Versioned file names and SONAMEs.
for name in ktDeviceManager ktPropHandling px_base; do
  real="$lib/lib$name.so.$libversion"
  [ -f "$real" ] && [ ! -L "$real" ] || fail "missing $real"
  [ "$(readlink "$lib/lib$name.so.$soversion")" = "lib$name.so.$libversion" ] || fail "lib$name.so.$soversion link"
  [ "$(readlink "$lib/lib$name.so")" = "lib$name.so.$soversion" ] || fail "lib$name.so link"
  soname=$(objdump -p "$real" | awk '$1 == "SONAME" {print $2}')
  [ "$soname" = "lib$name.so.$soversion" ] || fail "SONAME of $real is '$soname'"
done
for header in ktDeviceManager.h kt_error_codes.h kt_types.h ktPropHandling.h ktDriver.h px_base.h; do
  [ -f "$prefix/include/ktDeviceManager/$header" ] || fail "header $header not installed"
done

# The simulated camera sits where the device manager looks for drivers: in
# its own directory.
devices=0
if [ "$has_camera" = 1 ]; then
  [ -f "$lib/libktGorse.so" ] || fail "libktGorse.so not installed beside the library"
  devices=1
fi

# ktdm runs from the prefix without any library path.
unset LD_LIBRARY_PATH
"$prefix/bin/ktdm" --version | grep -qx "ktDeviceManager $version" || fail "ktdm --version from the prefix"
listed=$("$prefix/bin/ktdm" list --json | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')
[ "$listed" = "$devices" ] || fail "installed ktdm lists $listed devices, expected $devices"

# pkg-config, with the file found through PKG_CONFIG_PATH only.
export PKG_CONFIG_PATH="$lib/pkgconfig"
[ "$(pkg-config --modversion ktDeviceManager)" = "$version" ] || fail "pkg-config --modversion"
# pkg-config escapes blanks in paths with a backslash, as a shell reads them.
eval "pc_flags=($(pkg-config --cflags --libs ktDeviceManager))"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Werror $cflags "$source/tests/ktdm/install_consumer/consumer.c" "${pc_flags[@]}" \
  $ldflags -Wl,-rpath,"$lib" -o "$work/consumer_pc" || fail "building with pkg-config flags: ${pc_flags[*]}"
"$work/consumer_pc" "$version" "$devices" || fail "consumer built with pkg-config"

# find_package, with the prefix as the only hint.
cmake -S "$source/tests/ktdm/install_consumer" -B "$work/consumer_build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  >"$work/consumer_cmake.log" 2>&1 || { cat "$work/consumer_cmake.log"; fail "find_package(ktDeviceManager)"; }
cmake --build "$work/consumer_build" >"$work/consumer_build.log" 2>&1 || { cat "$work/consumer_build.log"; fail "building with find_package"; }
"$work/consumer_build/consumer" "$version" "$devices" || fail "consumer built with find_package"
echo "install test passed: $prefix"
