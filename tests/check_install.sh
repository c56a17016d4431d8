#!/bin/sh
# The install tree: programs, the library (versioned, with a SONAME, without
# its debug info), the header, the pkg-config file and the CMake package,
# with the installed programs finding the installed library; then a tiny host
# built against the install tree both ways (pkg-config, find_package) runs
# with an empty environment, and one built through the build tree's own
# pkg-config file.
#   check_install.sh BUILD PREFIX SOURCE DICTIONARY [HOST_CFLAGS]
set -e
build="$1"; prefix="$2"; source="$3"; dict="$4"; host_cflags="${5:-}"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/vaultcheck bin/zelse share/zelse/rendering.dict bin/lz4 lib/libzelse.so lib/libzelse.so.1 lib/libzelse.so.1.0.0 include/zelse.h \
         lib/pkgconfig/zelse.pc lib/cmake/zelse/zelseConfig.cmake lib/cmake/zelse/zelseConfigVersion.cmake \
         lib/cmake/zelse/zelseTargets.cmake lib/.debug/libzelse.so.1.0.0.debug; do
  [ -e "$prefix/$f" ] || { echo "missing from the install tree: $f"; exit 1; }
done
if [ -e "$build/bin/rimlight" ] && [ ! -e "$prefix/bin/rimlight" ]; then echo "rimlight not installed"; exit 1; fi
lib="$prefix/lib/libzelse.so.1.0.0"
readelf -d "$lib" | grep -q 'SONAME.*\[libzelse\.so\.1\]' || { echo "no SONAME libzelse.so.1"; exit 1; }
if readelf -S "$lib" | grep -q '\.debug_info'; then echo "installed library keeps its debug info"; exit 1; fi
readelf -S "$prefix/lib/.debug/libzelse.so.1.0.0.debug" | grep -q '\.debug_info' || { echo "debug file empty"; exit 1; }
out=$("$prefix/bin/vaultcheck" 2>&1 || true)
case "$out" in
  "folder argument is missing"*) ;;
  *) echo "installed vaultcheck does not run: $out"; exit 1 ;;
esac
# zelse finds the installed library and its default dictionary beside it.
"$prefix/bin/zelse" --help | grep -q "^Usage: zelse" || { echo "installed zelse does not run"; exit 1; }
mkdir -p "$prefix/no-index"
status=0; "$prefix/bin/zelse" info "$prefix/no-index" 2>/dev/null || status=$?
[ "$status" -eq 100 ] || { echo "installed zelse without --dict: status $status, not 100 (no index)"; exit 1; }

work="$prefix/hosts"
mkdir -p "$work"
# pkg-config only, as a Makefile would do it.
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs zelse)
# shellcheck disable=SC2086
cc $host_cflags "$source/tests/install_host/host.c" -o "$work/host_pc" $flags
env -i "$work/host_pc" "$dict" || { echo "pkg-config host does not run with an empty environment"; exit 1; }
# find_package(zelse CONFIG) and zelse::zelse.
cmake -S "$source/tests/install_host" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS="$host_cflags" >/dev/null
cmake --build "$work/cmake" >/dev/null
env -i "$work/cmake/host" "$dict" || { echo "CMake host does not run with an empty environment"; exit 1; }
# pkg-config against the build tree: its zelse.pc names the build's folders.
flags=$(PKG_CONFIG_PATH="$build" pkg-config --cflags --libs zelse)
# shellcheck disable=SC2086
cc $host_cflags "$source/tests/install_host/host.c" -o "$work/host_build" $flags
env -i "$work/host_build" "$dict" || { echo "host built against the build tree does not run"; exit 1; }
rm -rf "$prefix"
echo "install tree ok"
