"""The wrappers of a set's own records: held by the record, shown to Python when read, and
replacements on the wrapper's class seen after the first sets."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwmt.api.hookvariant import _HookVariant

from hookkit import missing_cleanups, run, set_refusals, setup


def test_a_read_wrapper_is_the_records_own_until_the_clean_up():
    before = missing_cleanups()
    h = _HookVariant("T", cbRun_=run, cbSetup_=setup)
    records = list(h._HookVariant__a)
    first = records[0]._XCallback__cbif
    assert type(first) is _CoreInvocable and first.isValid
    assert first is records[0]._XCallback__cbif  # the same object while one is alive
    assert (first._callbackFunction, records[0].callbackName) == (run, "run")
    assert records[0](1, k=2) == ("run", (1,), {"k": 2})
    assert h.runCallback is records[0] and records[1].CheckCallbackSignature("T")
    h.CleanUp()
    assert not first.isValid and not records[0]._XCallback__cbif and records[1]._XCallback__cbif is None
    assert records[0]() is None
    del first, records, h
    assert missing_cleanups() == before


def spy_clean_up(monkeypatch, seen):
    own = _CoreInvocable.CleanUp

    def clean_up(self):
        seen.append(self.callbackName)
        own(self)
    monkeypatch.setattr(_CoreInvocable, "CleanUp", clean_up)


def one_function_for_all(monkeypatch, seen):
    monkeypatch.setattr(_CoreInvocable, "_callbackFunction", property(lambda self: run))


def spy_function_reads(monkeypatch, seen):
    own = _CoreInvocable.__dict__["_callbackFunction"]
    monkeypatch.setattr(_CoreInvocable, "_callbackFunction",
                        property(lambda self: seen.append("read") or own.__get__(self)))


# (replacement on the wrapper's class, callbacks of the set, what the set then shows)
REPLACEMENTS = [
    ("clean-up", spy_clean_up, dict(cbRun_=run, cbSetup_=setup), ("valid", ["run", "setup"])),
    ("callback function", one_function_for_all, dict(cbRun_=run, cbSetup_=setup), ("refused", "UE_00226")),
    ("callback function of a single record", spy_function_reads, dict(cbRun_=run), ("valid", ["read"])),
]


@pytest.mark.parametrize("replace, callbacks, shows", [r[1:] for r in REPLACEMENTS],
                         ids=[r[0] for r in REPLACEMENTS])
def test_a_replacement_on_the_wrapper_class_after_the_first_sets_is_seen(monkeypatch, reports, replace,
                                                                         callbacks, shows):
    warm = _HookVariant("T", **callbacks)
    assert warm.isValid
    warm.CleanUp()
    seen = []
    replace(monkeypatch, seen)
    reports.clear()
    h = _HookVariant("T", **callbacks)
    kind, what = shows
    if kind == "valid":
        assert h.isValid
        h.CleanUp()
        assert seen == what
    else:
        assert not h.isValid
        assert [code for code, _ in set_refusals(reports)] == [what]
        h.CleanUp()
