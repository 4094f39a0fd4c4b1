#!/bin/sh
# Compiler launcher of the profile-guided build (QYR_PGO=use). A function changed since the
# training and called from trained code draws "Missing counts for called function", a warning
# that no option turns off and -Werror makes an error: a file whose only errors are those is
# compiled again without the profile, every other warning still an error.
err=$(mktemp) || exit 1
trap 'rm -f "$err"' EXIT
if "$@" 2>"$err"; then
  cat "$err" >&2
  exit 0
fi
if ! grep -q "error: Missing counts for called function" "$err" ||
   grep "error:" "$err" | grep -qv "error: Missing counts for called function"; then
  cat "$err" >&2
  exit 1
fi
for a do
  shift
  case $a in
    -fprofile-use=*|-fprofile-partial-training) ;;
    *) set -- "$@" "$a" ;;
  esac
done
echo "pgo_compile: the profile is stale for this file, compiled without it (make profile trains again)" >&2
exec "$@"
