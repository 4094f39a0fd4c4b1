#!/bin/sh
# check_linked.sh LIB [DEP...]: fails when the library LIB leaves code of pybind11 undefined
# that none of the libraries DEP it links defines. pybind11 is header-only: such a symbol is
# an inline function that no object generated (a file compiled without the binding layer
# calls it), and loading the library would fail.
lib="$1"
shift
defs="$(mktemp)"
trap 'rm -f "$defs"' EXIT
for dep in "$@"; do nm -D --defined-only "$dep" | awk '{ print $NF }'; done | sort -u > "$defs"
left="$(nm -D --undefined-only "$lib" | awk '{ print $NF }' | grep pybind11 | sort -u | comm -23 - "$defs" | c++filt)"
[ -z "$left" ] && exit 0
echo "$lib leaves pybind11 code undefined (generate it in qyrbelrte/_qrte/pyx/pyx.cpp):" >&2
echo "$left" >&2
exit 1
