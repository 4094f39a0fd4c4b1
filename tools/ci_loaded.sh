#!/usr/bin/env bash
# Runs `.ci/run` N times in a row (default 3) on fresh clones of one commit, each with an empty
# compiler cache, beside BUSY processes that spin (default 14): the check that no test depends
# on an idle machine. Stops at the first red run. Results: <dir>/summary.txt, each run's logs
# in <dir>/rK/ci-logs/.
#   tools/ci_loaded.sh [-n RUNS] [-b BUSY] [-c COMMIT] [-d DIR]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
runs=3 busy=14 commit=HEAD dir=/tmp/ci-loaded
while getopts n:b:c:d: o; do
  case $o in n) runs=$OPTARG ;; b) busy=$OPTARG ;; c) commit=$OPTARG ;; d) dir=$OPTARG ;;
    *) exit 2 ;; esac
done
commit=$(git -C "$repo" rev-parse "$commit")
mkdir -p "$dir"
spinners=()
stop_spinners() { ((${#spinners[@]})) || return 0; kill "${spinners[@]}" 2>/dev/null; wait 2>/dev/null || true; }
trap stop_spinners EXIT
for ((i = 0; i < busy; i++)); do sh -c 'while :; do :; done' & spinners+=($!); done
for ((n = 1; n <= runs; n++)); do
  rm -rf "$dir/r$n" "$dir/cc$n"
  git clone -q "$repo" "$dir/r$n" && git -C "$dir/r$n" checkout -q "$commit"
  t0=$SECONDS rc=0
  (cd "$dir/r$n" && CCACHE_DIR="$dir/cc$n" CI=true .ci/run < /dev/null > "$dir/ci$n.log" 2>&1) || rc=$?
  echo "run $n of $commit: exit $rc in $((SECONDS - t0)) s, load $(cut -d' ' -f1-3 /proc/loadavg)" |
    tee -a "$dir/summary.txt"
  rm -rf "$dir/cc$n"
  ((rc == 0)) || exit 1
done
