"""The start-up configuration: the policy and the start options together, the logging
switches read through them, and its owner-protected life."""

import pytest

from cfgtools import L, PASS, valid_policy
from _raz.fwssys.fwcore.config.corebootsettings import _CoreBootSettings as BS
from _raz.fwssys.fwcore.logging.journalterms import _ELogLevel as LL

QUERIES = ["_isValid", "_isReleaseModeEnabled", "_isSilentFwLogLevel", "_isLogTimestampEnabled",
           "_isLogHighlightingEnabled", "_isLogCallstackEnabled", "_userLogLevel", "_fwLogLevel"]
INVALID = dict.fromkeys(QUERIES, False) | dict(_userLogLevel=None, _fwLogLevel=None)


def answers(cfg):
    return {q: getattr(cfg, q) for q in QUERIES}


class Untouchable:
    """Start options that must not be asked."""

    @property
    def _isValid(self):
        raise AssertionError("asked")


@pytest.mark.parametrize("options, changed", [
    ([], {}),
    (["--fw-log-level", "warning"], dict(_fwLogLevel=LL.eWarning, _isSilentFwLogLevel=False)),
    (["--log-level", "debug"], dict(_userLogLevel=LL.eDebug)),
    (["--disable-log-timestamp", "--disable-log-callstack"],
     dict(_isLogTimestampEnabled=False, _isLogCallstackEnabled=False)),
    (["--disable-log-highlighting"], dict(_isLogHighlightingEnabled=False)),
], ids=repr)
def test_queries_follow_the_start_options(options, changed):
    policy = valid_policy()
    cfg = BS(PASS, policy, L(PASS, policy, options))
    expected = dict(_isValid=True, _isReleaseModeEnabled=True, _isSilentFwLogLevel=True,
                    _isLogTimestampEnabled=True, _isLogHighlightingEnabled=True, _isLogCallstackEnabled=True,
                    _userLogLevel=LL.eInfo, _fwLogLevel=LL.eError)
    assert answers(cfg) == dict(expected, **changed)
    assert cfg._ToString() == "" and cfg.CleanUp() is None and cfg._isValid  # a plain clean-up is banned


def test_invalid_parts_end_it_at_once(reports):
    policy = valid_policy()
    bad_options = L(PASS, policy, ["--no-such-option"])
    reports.clear()
    ended_policy = valid_policy()
    ended_policy.CleanUpByOwnerRequest(PASS)
    for cfg in (BS(PASS, policy, bad_options), BS(PASS, ended_policy, Untouchable()), BS(PASS, None, None)):
        assert answers(cfg) == INVALID and cfg._ToString() is None and cfg._myPPass is None
    assert reports.all() == []


def test_owner_clean_up_leaves_policy_and_options_alone():
    policy = valid_policy()
    options = L(PASS, policy, [])
    cfg = BS(ppass_=PASS, coreBootRule_=policy, fwSOpt_=options)
    cfg.CleanUpByOwnerRequest(PASS + 1)
    assert cfg._isValid
    cfg.CleanUpByOwnerRequest(PASS)
    assert answers(cfg) == INVALID
    assert policy.isValid and options._isValid


class UnknownLevels:
    """Valid start options whose level texts name no level, as the options answer then."""

    _isValid = True
    _userLogLevel = _fwLogLevel = "loudest"
    _isLogTimestampDisabled = _isLogHighlightingDisabled = _isLogCallstackDisabled = False

    def _IsSilentFwLogLevel(self):
        return True


def test_a_level_text_that_names_no_level_decodes_to_none_and_counts_as_silent():
    cfg = BS(PASS, valid_policy(), UnknownLevels())
    assert (cfg._userLogLevel, cfg._fwLogLevel, cfg._isSilentFwLogLevel, cfg._isValid) == (None, None, True, True)
    assert cfg._CoreBootSettings__sopt is not None and cfg._CoreBootSettings__sup.isValid
