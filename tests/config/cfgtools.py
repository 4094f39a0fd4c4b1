"""Helpers of the configuration tests (start options, runtime configuration policy)."""

import json
import os
import socket
import subprocess
import sys
import textwrap

import qyrbelrte  # noqa: F401  (installs the short import roots)
from qyrbelrte.api import ELineEnding, ERtePolicyID
from _rfwa import coreenvsetup as ces
from _raz.fwssys.fwcore.config import corebootrule, launchflagscore
from _raz.fwssys.fwcore.lc.runvitality import _LcFailure
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _raz.fwtdb.corewordingkey import _ECoreWordingKey as K
from _raz.fwtdb.corewordingvault import _CoreWordingVault

P = ERtePolicyID
LE = ELineEnding
F = ces._EFwRtePolicyID
CES = ces._CoreEnvSetup
L = launchflagscore._LaunchFlagsCore
OID = launchflagscore._EFwStartOptionID
LOOPBACK = "127.0.0.1"
PASS = 4711


def text(key):
    return _CoreWordingVault.GetText(key)


def valid_policy():
    rule = corebootrule._CoreBootRule(PASS)
    assert rule.isValid
    return rule


def free_port():
    """A loopback port that nobody listens on at this moment."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def run_fresh(*parts):
    """Runs the code parts in a new interpreter; the last prints one JSON document, which is
    returned."""
    script = "import json, qyrbelrte\n" + "\n".join(textwrap.dedent(p) for p in parts)
    res = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ))
    assert res.returncode == 0, res.stderr
    return json.loads(res.stdout.strip().splitlines()[-1])
