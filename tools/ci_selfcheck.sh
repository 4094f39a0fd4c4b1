#!/usr/bin/env bash
# Shows that each memory-safety pass of .ci/run fails on what it is there to find, with the
# test doubles of the test-only module `_sanprobe` (a read after free, a data race, an answer
# without its new reference) and a warning in a child process. Each double runs the way its
# pass runs, in a test whose child swallows the output; the double passes when its pass FAILS
# with the pass's own mark of the fault: the sanitizer's line in its report file, valgrind's
# error line, the warning. The same for the checks that no pass makes but the suite: a field
# without its initialiser (the source check), a write without its lock under the GIL (the
# held check), a deadlock (the lock wait's end of the process in the test run), each with its
# line. A failure without that mark (a tree not built, a test that broke otherwise) is no
# verdict. Outside the default suite: the tests are written to a scratch folder under tests/
# and removed at the end.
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
cat > "$SCRATCH/memcheck_newref.py" <<EOF
$PROBE
print(_sanprobe.MissingNewReference() + 1)
EOF
cat > "$SCRATCH/memcheck_clean.py" <<EOF
$PROBE
EOF
# A field of the task worker's record without its initialiser (it is only copied: no pass
# sees it), for the suite's source check.
WORKER=qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker.hpp
sed 's/bool syncMainRun_ = false;/bool syncMainRun_;/' "$WORKER" > "$SCRATCH/worker_uninit.hpp"
cp "$WORKER" "$SCRATCH/worker_clean.hpp"
# The log manager store's history and count changed by its own code without its lock, under
# the GIL (the race detector takes the GIL for a lock), for the held check of the test run.
held_test() {
  cat > "$SCRATCH/test_history_$1.py" <<EOF
from types import SimpleNamespace
from qyrbelrte._qrte._raz.fwssys.fwcore.types import _pyxprobe as P
from _raz.fwssys.fwcore.logging import journalhubstore as jhs, journalterms as jt

def test_history_written():
    c = jt._LogConfig()
    store = jhs._JournalHubStore(startupCfg_=SimpleNamespace(_fwLogLevel=c.logLevel, _userLogLevel=c.userLogLevel,
                                                             _isReleaseModeEnabled=c.isReleaseModeEnabled))
    P.KeepInStoreHistory(store, SimpleNamespace(_ForceCleanUp=lambda: None), $2)
    store.CleanUp()
EOF
}
held_test unlocked False
held_test locked True
# The main thread and another that take two ranked mutexes in their C++ scopes, the other
# in the wrong order: the deadlock ends the test run at the lock-wait bound (short here)
# rather than hang it past the test's time-out (whose exception a C++ caller's wait keeps).
order_test() {
  cat > "$SCRATCH/test_order_$1.py" <<EOF
import threading
from _raz.fwssys.fwcore.ipc.ipcp import _lockrankprobe as probe
from _raz.fwssys.fwcore.types._pyxprobe import InLockScope

def test_two_scopes():
    a, b = probe.Mutex("eTaskApi"), probe.Mutex("eTaskData")
    both = threading.Barrier($3, timeout=10)  # both hold their first mutex (in the wrong order)
    def first_then(first, second):
        InLockScope(first, lambda: (both.wait(), InLockScope(second, lambda: None)))
    other = threading.Thread(target=first_then, args=($2), daemon=True)
    other.start()
    first_then(a, b)
    other.join(30)
EOF
}
order_test wrong "b, a" 2
order_test right "a, b" 1

fails=0
# [MARK=ERE [MARK_IN=PATH]] expect WANT NAME CMD...: WANT is "fails" or "passes". A run that
# fails is the verdict "fails" only with MARK (an extended regular expression) found in
# MARK_IN (a file, or a folder of report files; by default the run's output).
expect() {
  local want=$1 name=$2; shift 2
  local rc=0 got where=${MARK_IN:-$SCRATCH/run.log}
  "$@" > "$SCRATCH/run.log" 2>&1 || rc=$?
  if ((rc == 0)); then
    got=passes
  elif [[ -z ${MARK:-} ]]; then
    got="fails (no mark given to look for)"
  elif [[ -e $where ]] && grep -rEq -- "$MARK" "$where"; then
    got=fails
    grep -rEoh -- "$MARK" "$where" | head -1 | sed "s/^/    /"
  else
    got="fails without its mark /$MARK/ in $where"
  fi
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
MARK="ERROR: AddressSanitizer: heap-use-after-free" MARK_IN=$REPORTS \
  expect fails "asan: a read after free in a swallowed child" \
  make test-built SAN=address,undefined TESTS="$SCRATCH/test_uaf.py" SAN_REPORTS="$REPORTS"
expect passes "asan: the same child without the fault" \
  make test-built SAN=address,undefined TESTS="$SCRATCH/test_clean.py" SAN_REPORTS="$REPORTS"
MARK="WARNING: ThreadSanitizer: data race" MARK_IN=$TREPORTS \
  expect fails "tsan: a data race in a swallowed child" \
  make test-built SAN=thread TESTS="$SCRATCH/test_race.py" SAN_REPORTS="$TREPORTS"
expect passes "tsan: the same child without the race" \
  make test-built SAN=thread TESTS="$SCRATCH/test_clean.py" SAN_REPORTS="$TREPORTS"
MARK="Invalid read of size [0-9]+" \
  expect fails "memcheck: a read after free" \
  env PYTHONPATH=build/pkg /usr/bin/python3 tools/memcheck.py --self-check "$SCRATCH/memcheck_uaf.py"
MARK="Invalid read of size [0-9]+" \
  expect fails "memcheck: an answer without its new reference, read after its last one went" \
  env PYTHONPATH=build/pkg /usr/bin/python3 tools/memcheck.py --self-check "$SCRATCH/memcheck_newref.py"
expect passes "memcheck: the same scripts without the fault" \
  env PYTHONPATH=build/pkg /usr/bin/python3 tools/memcheck.py --self-check "$SCRATCH/memcheck_clean.py"
MARK="DeprecationWarning: old" \
  expect fails "dev: a warning in a child" make test-dev-built DEV_TESTS="$SCRATCH/test_warning.py"
expect passes "dev: a child without a warning" make test-dev-built DEV_TESTS="$SCRATCH/test_clean.py"
MARK="[A-Za-z_]+::[A-Za-z_]+ \([a-z]+\) has no initialiser" \
  expect fails "source check: a field of the task worker's record without its initialiser" \
  /usr/bin/python3 tools/check_member_inits.py "$SCRATCH/worker_uninit.hpp"
expect passes "source check: the same record with it" /usr/bin/python3 tools/check_member_inits.py "$SCRATCH/worker_clean.hpp"
MARK="FTL: the lock [a-z_]+ is not held at [^ ]+" \
  expect fails "held check: a store's history written without its lock under the GIL" \
  make test-built TESTS="$SCRATCH/test_history_unlocked.py"
expect passes "held check: the same write with its lock" make test-built TESTS="$SCRATCH/test_history_locked.py"
MARK="Mutex wait ran out.*\(a deadlock\); the process ends" \
  expect fails "lock wait: two C++ scopes that deadlock, one in the wrong rank order" \
  env QYR_LOCK_WAIT_S=2 make test-built TESTS="$SCRATCH/test_order_wrong.py"
expect passes "lock wait: the same scopes in rank order" \
  env QYR_LOCK_WAIT_S=2 make test-built TESTS="$SCRATCH/test_order_right.py"
echo "$fails wrong"
exit $((fails > 0))
