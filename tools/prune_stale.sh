#!/bin/sh
# Removes built extension modules whose binding source is gone (a module moved or
# dropped), so an old build tree cannot shadow or half-load what the sources now say.
pkg="$1"
[ -d "$pkg/qyrbelrte" ] || exit 0
find "$pkg/qyrbelrte" -name '*.cpython-*.so' | while read -r so; do
  rel="${so#"$pkg"/}"
  src="$(dirname "$rel")/$(basename "$rel" | sed 's/\.cpython-.*\.so$//')_py.cpp"
  [ -f "$src" ] || { echo "removing stale module $rel"; rm -f "$so"; }
done
