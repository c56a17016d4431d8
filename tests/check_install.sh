#!/bin/sh
# The install tree: programs, the library, the header and the pkg-config
# file, with the installed programs finding the installed library.
set -e
build="$1"; prefix="$2"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/vaultcheck bin/lz4 lib/libzelse.so include/zelse.h lib/pkgconfig/zelse.pc; do
  [ -e "$prefix/$f" ] || { echo "missing from the install tree: $f"; exit 1; }
done
if [ -e "$build/bin/rimlight" ] && [ ! -e "$prefix/bin/rimlight" ]; then echo "rimlight not installed"; exit 1; fi
out=$("$prefix/bin/vaultcheck" 2>&1 || true)
case "$out" in
  "folder argument is missing"*) ;;
  *) echo "installed vaultcheck does not run: $out"; exit 1 ;;
esac
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --libs zelse | grep -q -- "-L$prefix/lib" || { echo "bad pkg-config file"; exit 1; }
rm -rf "$prefix"
echo "install tree ok"
