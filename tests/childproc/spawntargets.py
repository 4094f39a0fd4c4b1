"""A target whose module imports nothing of the runtime, so that a spawned child's modules are
the ones its own run loaded."""

import sys


def runtime_modules():
    return sorted(m for m in sys.modules if m.startswith("qyrbelrte"))
