#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are there.
set -euo pipefail
pkgs=(cmake ninja-build g++ make pybind11-dev python3-dev python3-pytest python3-pytest-timeout libssl-dev ccache
      libpython3.11-testsuite python3-pykka python3-cryptography
      # The wheel (pyproject.toml, setup.py), its test in a fresh venv, and the stubs' check.
      binutils python3-setuptools python3-wheel python3-pip python3-venv python3-build python3-pybind11 python3-mypy
      # The memory-safety passes and the coverage table (make memcheck, make coverage).
      valgrind gcovr
      # The live view's tests: its page in a headless browser, its counters read by an exposition-format parser.
      chromium python3-prometheus-client)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
