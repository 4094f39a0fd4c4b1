"""The printable record, its record types and colours, and the provider interface."""

import pytest

from rdtools import ESC, C, L, Provider, T, jl


# member -> (value, isFree, isInfo, isWarning, isError, isFatal)
@pytest.mark.parametrize("member, value, flags", [
    (T.LR_FREE, 0, (1, 0, 0, 0, 0)),
    (T.LR_TRC, 10, (0, 0, 0, 0, 0)),
    (T.LR_DBG, 20, (0, 0, 0, 0, 0)),
    (T.LR_INF, 30, (0, 1, 0, 0, 0)),
    (T.LR_KPI, 40, (0, 0, 0, 0, 0)),
    (T.LR_WNG, 50, (0, 0, 1, 0, 0)),
    (T.LR_ERR, 60, (0, 0, 0, 1, 0)),
    (T.LR_FTL, 70, (0, 0, 0, 1, 1)),
])
def test_record_types(member, value, flags):
    assert member == value and int(member) == value
    got = (member.isFree, member.isInfo, member.isWarning, member.isError, member.isFatal)
    assert got == tuple(bool(f) for f in flags)


def test_record_types_order_like_integers():
    assert list(T) == sorted(T) and T.LR_WNG < T.LR_ERR < 61 and T.LR_ERR == 60


@pytest.mark.parametrize("member, value, is_color, code, which", [
    (C.NONE, -1, False, None, None),
    (C.END, 0, False, ESC + "[0m", "isEnd"),
    (C.GREEN, 1, True, ESC + "[32m", "isGreen"),
    (C.BLUE, 2, True, ESC + "[34m", "isBlue"),
    (C.RED, 3, True, ESC + "[31m", "isRed"),
    (C.YELLOW, 4, True, ESC + "[33m", "isYellow"),
])
def test_colours(member, value, is_color, code, which):
    assert member == value and member.isColor is is_color and member.code == code
    for q in ("isEnd", "isGreen", "isBlue", "isRed", "isYellow"):
        assert getattr(member, q) is (q == which)


def test_a_record_of_a_text_alone():
    r = L("line")
    assert (r._recToStr, r._recColor, r._recType, r._recItem) == ("line", C.NONE, T.LR_FREE, "line")
    r = L(rec_="x", logType_=T.LR_ERR, color_=C.RED)
    assert (r._recColor, r._recType) == (C.RED, T.LR_ERR)
    assert (r._JournalLine__c, r._JournalLine__r, r._JournalLine__t) == (C.RED, "x", T.LR_ERR)
    r._CleanUp()
    assert (r._recToStr, r._recColor, r._recType, r._recItem) == (None, None, None, None)
    assert (r._JournalLine__c, r._JournalLine__r, r._JournalLine__t) == (None, None, None)
    r._CleanUp()


def test_provider_interface_defaults():
    p = jl._IRDLogRP()
    assert (p._recStr, p._journalLine, p._CleanUpLE()) == (None, None, None)


def test_provider_text_is_read_at_each_read():
    p = Provider("first")
    r = L(p, C.RED, T.LR_ERR)
    assert r._recToStr == "first" and r._recItem is p
    p.text = "second"
    assert r._recToStr == "second"


@pytest.mark.parametrize("lt, released", [
    (T.LR_FREE, 1), (T.LR_TRC, 1), (T.LR_INF, 1), (T.LR_KPI, 1), (T.LR_WNG, 1), (T.LR_ERR, 0), (T.LR_FTL, 0),
])
def test_clean_up_releases_a_provider_below_error_severity(lt, released):
    p = Provider()
    r = L(p, logType_=lt)
    p.record = r  # the provider cleans its record up in turn: no second release
    r._CleanUp()
    r._CleanUp()
    assert p.released == released and r._recItem is None and r._recType is None


def test_a_release_that_raises_still_clears_the_record():
    p = Provider(raise_on_release=ValueError("boom"))
    r = L(p, logType_=T.LR_WNG)
    with pytest.raises(ValueError, match="boom"):
        r._CleanUp()
    assert r._recItem is None and p.released == 1
    r._CleanUp()
    assert p.released == 1


class _BareProvider(jl._IRDLogRP):
    """A provider whose own __init__ does not call the interface's."""

    def __init__(self, text):
        self.text, self.released = text, 0

    @property
    def _recStr(self):
        return self.text

    def _CleanUpLE(self):
        self.released += 1


class _ChainedProvider(_BareProvider):
    def __init__(self, text):
        super().__init__(text)
        jl._IRDLogRP.__init__(self)  # a second run of the interface's does nothing


@pytest.mark.parametrize("cls", [_BareProvider, _ChainedProvider])
def test_a_provider_need_not_call_the_interface_init(cls):
    p = cls("bare")
    r = L(p, logType_=T.LR_WNG)
    assert isinstance(p, jl._IRDLogRP) and r._recToStr == "bare" and p._journalLine is None
    r._CleanUp()
    assert p.released == 1


def test_a_record_keeps_its_provider_alive_until_clean_up():
    import gc
    import weakref
    p = Provider("alive")
    r = L(p)
    ref = weakref.ref(p)
    del p
    gc.collect()
    assert r._recToStr == "alive"
    r._CleanUp()
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("lt, released", [("WNG", True), ("INF", True), ("ERR", False), ("FTL", False)])
def test_the_record_of_a_log_entry(lt, released):
    from _raz.fwssys.fwcore.logging import journalterms as jt
    from _raz.fwssys.fwcore.logging.journalitem import _JournalItem
    e = _JournalItem(jt._ELogType[lt], shortMsg_="entry text")
    r = e._journalLine
    assert r._recItem is e and "entry text" in r._recToStr and r._recType is jt._ELogType[lt]._toLRLogType
    r._CleanUp()
    assert e.isValid is not released and r._recItem is None


@pytest.mark.parametrize("how", ["as built", "ToString patched", "_recStr patched", "subclass"])
@pytest.mark.parametrize("msg", ["entry text", "lone \udc80 surrogate"])
def test_the_record_text_of_an_entry_follows_its_class(monkeypatch, how, msg):
    from _raz.fwssys.fwcore.logging import journalterms as jt
    from _raz.fwssys.fwcore.logging.journalitem import _JournalItem
    cls = _JournalItem
    if how == "ToString patched":
        monkeypatch.setattr(_JournalItem, "ToString", lambda self: "patched " + self.shortMessage)
    elif how == "_recStr patched":
        monkeypatch.setattr(_JournalItem, "_recStr", property(lambda self: "property " + self.shortMessage))
    elif how == "subclass":
        cls = type("_OwnEntry", (_JournalItem,), {"_recStr": property(lambda self: "own " + self.shortMessage)})
    e = cls(jt._ELogType.INF, shortMsg_=msg)
    r = e._journalLine
    want = {"as built": e.ToString(), "ToString patched": "patched " + msg, "_recStr patched": "property " + msg,
            "subclass": "own " + msg}[how]
    assert r._recToStr == want
    if how == "as built":
        # the line escapes what UTF-8 cannot hold, as the entry's own text form does
        assert want.endswith(msg.encode("utf-8", "backslashreplace").decode()) and want.isascii()
    r._CleanUp()
