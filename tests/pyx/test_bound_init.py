"""Constructors that complete with the instance's Python object (named `_Cls__init`): a
`self` of another class is a TypeError, never a read of memory that is no instance."""

import pytest

from classsweep import run_sweep

# Every such constructor, called with foreign objects as self (and None for each argument
# without a default).
_SWEEP = """
    import re
    for cls in bound_classes():
        init = cls.__dict__.get("__init__")
        if not getattr(init, "__name__", "").endswith("__init"):
            continue
        params = re.search(r"\\((.*)\\)", cls.__init__.__doc__).group(1).split(", ")[1:]
        args = [None] * sum(" = " not in p for p in params)
        for foreign in (3, [], bytearray(64), object()):
            try:
                cls.__init__(foreign, *args)
            except TypeError:
                continue
            print("accepted", cls.__name__, type(foreign).__name__)
        print("wrapped", cls.__name__)
"""


@pytest.mark.timeout(120)
def test_a_foreign_self_is_refused_by_every_completing_constructor():
    lines = run_sweep(_SWEEP, timeout=100).splitlines()
    assert [ln for ln in lines if ln.startswith("accepted")] == []
    wrapped = {ln.split()[1] for ln in lines if ln.startswith("wrapped")}
    assert {"_AbsFwProfile", "_JournalHub", "_CoreJob", "_CoreWorker", "_AbsRunnable", "_AbsFwService",
            "_SSConfigLogging", "_JobRosterCore"} <= wrapped
