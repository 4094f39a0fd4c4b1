#!/usr/bin/env bash
# Shows that each memory-safety pass of .ci/run fails on what it is there to find, with the
# test doubles of the test-only module `_sanprobe` (a read after free, a data race) and a
# warning in a child process. Each double runs the way its pass runs, in a test whose child
# swallows the output; the double passes when its pass FAILS. Outside the default suite:
# the tests are written to a scratch folder under tests/ and removed at the end.
# Needs the trees of the passes built (`make build-tests`, with SAN=address,undefined and
# SAN=thread).
set -uo pipefail
cd "$(dirname "$0")/.."
SCRATCH=tests/_selfcheck_scratch
rm -rf "$SCRATCH"
mkdir -p "$SCRATCH"
trap 'rm -rf "$SCRATCH"' EXIT

# A test that runs `code` in a child interpreter and ignores how it ends and what it printed.
swallowing_test() {
  cat > "$SCRATCH/test_$1.py" <<EOF
import subprocess, sys

def test_child_output_swallowed():
    subprocess.run([sys.executable, "-c", """$2"""], capture_output=True, timeout=240)
EOF
}
PROBE="import qyrbelrte; from _raz.fwssys.fwcore.types import _sanprobe"
swallowing_test uaf "$PROBE; _sanprobe.ReadAfterFree()"
swallowing_test race "$PROBE; _sanprobe.Race()"
swallowing_test clean "$PROBE"
cat > "$SCRATCH/test_warning.py" <<'EOF'
import subprocess, sys

def test_child_warns():
    r = subprocess.run([sys.executable, "-c", "import warnings; warnings.warn('old', DeprecationWarning)"],
                       capture_output=True, timeout=240)
    assert r.returncode == 0, r.stderr
EOF
cat > "$SCRATCH/memcheck_uaf.py" <<EOF
$PROBE
_sanprobe.ReadAfterFree()
EOF
cat > "$SCRATCH/memcheck_clean.py" <<EOF
$PROBE
EOF

fails=0
# expect WANT NAME CMD...: WANT is "fails" or "passes".
expect() {
  local want=$1 name=$2; shift 2
  local rc=0
  "$@" > "$SCRATCH/run.log" 2>&1 || rc=$?
  grep -o "sanitizer reports: [0-9]*\|ERROR: AddressSanitizer: [a-z-]*\|WARNING: ThreadSanitizer: [a-z ]*\|Invalid read of size [0-9]*\|DeprecationWarning" "$SCRATCH/run.log" | head -2 | sed "s/^/    /"
  local got=$( ((rc == 0)) && echo passes || echo fails)
  if [[ $got == "$want" ]]; then
    echo "ok: $name $got (exit $rc)"
  else
    echo "WRONG: $name $got (exit $rc), expected it $want"
    tail -n 40 "$SCRATCH/run.log"
    fails=$((fails + 1))
  fi
}
REPORTS=$PWD/build-san/san-reports-selfcheck
TREPORTS=$PWD/build-tsan/san-reports-selfcheck
expect fails "asan: a read after free in a swallowed child" \
  make test-built SAN=address,undefined TESTS="$SCRATCH/test_uaf.py" SAN_REPORTS="$REPORTS"
expect passes "asan: the same child without the fault" \
  make test-built SAN=address,undefined TESTS="$SCRATCH/test_clean.py" SAN_REPORTS="$REPORTS"
expect fails "tsan: a data race in a swallowed child" \
  make test-built SAN=thread TESTS="$SCRATCH/test_race.py" SAN_REPORTS="$TREPORTS"
expect passes "tsan: the same child without the race" \
  make test-built SAN=thread TESTS="$SCRATCH/test_clean.py" SAN_REPORTS="$TREPORTS"
expect fails "memcheck: a read after free" \
  env PYTHONPATH=build/pkg /usr/bin/python3 tools/memcheck.py --self-check "$SCRATCH/memcheck_uaf.py"
expect passes "memcheck: the same script without the fault" \
  env PYTHONPATH=build/pkg /usr/bin/python3 tools/memcheck.py --self-check "$SCRATCH/memcheck_clean.py"
expect fails "dev: a warning in a child" make test-dev-built DEV_TESTS="$SCRATCH/test_warning.py"
expect passes "dev: a child without a warning" make test-dev-built DEV_TESTS="$SCRATCH/test_clean.py"
echo "$fails wrong"
exit $((fails > 0))
