"""End-to-end runs: the framework started through the API gate in fresh interpreters.

`framework` probes once per session, in a fresh interpreter, whether a start request through
the gate starts the framework; a test that needs a working start uses it. A built tree has
every piece of the start: a probe that finds one missing or a start that fails fails the
tests that need it (naming what is missing), never skips them.
"""

import json

import pytest
from e2erun import run_code

PROBE = """
import json, qyrbelrte
from gatefront import K, missing_for_start, request
missing = missing_for_start()
out = {"missing": missing}
if not missing:
    out["started"] = request(K.eStartQyrFW)
    if out["started"] is True:
        out["stopped"] = request(K.eStopQyrFW)
        out["joined"] = request(K.eJoinQyrFW)
print("PROBE " + json.dumps(out, default=repr))
"""


@pytest.fixture(scope="session")
def framework():
    run = run_code(PROBE, timeoutS_=60)
    found = [line[len("PROBE "):] for line in run.lines if line.startswith("PROBE ")]
    if not found:
        pytest.fail("the start probe failed:\n" + run.Report())
    out = json.JSONDecoder().raw_decode(found[-1])[0]  # a runtime line may follow on the same line
    if out["missing"]:
        pytest.fail("the framework cannot start through the API gate; missing: " + ", ".join(out["missing"]))
    if out["started"] is not True:
        pytest.fail(f"the start request through the API gate answered {out['started']!r}:\n" + run.Report())
    return out
