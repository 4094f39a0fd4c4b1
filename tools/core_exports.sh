#!/bin/sh
# core_exports.sh OUT OBJECT...: writes the core library's version script OUT: visible are the
# names that the objects linked against the core library (the binding files' and the test-only
# modules') leave undefined; every other name of the library is hidden. Names that the core
# library does not define (the host's, the standard library's) are in the list too and change
# nothing. OUT is rewritten only when its text changes, so that the core library is linked again
# only when another library starts or stops using one of its names.
out="$1"
shift
# The precompiled header is among a target's objects; it holds no code.
objs=""
for o in "$@"; do case "$o" in *.o) objs="$objs $o" ;; esac; done
tmp="$out.tmp"
# shellcheck disable=SC2086
nm -u $objs > "$tmp.names" || exit 1
{
  echo "{"
  echo "  global:"
  awk 'NF == 2 { print "    " $2 ";" }' "$tmp.names" | LC_ALL=C sort -u
  echo "  local: *;"
  echo "};"
} > "$tmp" || exit 1
rm -f "$tmp.names"
if cmp -s "$tmp" "$out"; then rm -f "$tmp"; else mv "$tmp" "$out"; fi
