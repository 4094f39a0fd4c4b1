"""Start options in a new interpreter: the option table and the reader before and at
their first build, and the set-up failures that leave no reader behind."""

from cfgtools import K, run_fresh, text

# What a booking without a message records.
DEFAULT = text(K.eLogMsg_LcFailure_TID_001)

PRELUDE = """
from _raz.fwssys.fwcore.config.launchflagscore import _LaunchFlagsCore as L, _EFwStartOptionID as O
from _raz.fwssys.fwcore.config.corebootrule import _CoreBootRule
from _raz.fwssys.fwcore.lc.runvitality import _LcFailure
from _raz.fwssys.fwcore.logging import journalface as jf
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _raz.fwtdb.corewordingvault import _CoreWordingVault as V
from _raz.fwtdb.corewordingkey import _ECoreWordingKey as K

ATTRS = ("ALL_OPT_NAME_TABLE", "ALL_OPT_SPEC_TABLE", "ALL_OPT_UNSUPPORTED", "USAGE", "PARSER")

def attrs_none():
    return [n for n in ATTRS if getattr(L, "_LaunchFlagsCore__" + n) is not None] == []

def taken():
    out = [[r[1], EC(r[2]).name if r[2] else 0, r[3]] for r in jf._GetTapReports()]
    jf._ClearTapReports()
    return out

CODES = {m.toSInt: m.name for m in EC}

def booked():
    got = _LcFailure._GetLcFailure()
    _LcFailure._ClearInstance()
    return None if got is None else [CODES.get(got.errorCode, got.errorCode), got.errorMessage]
"""


def test_table_needs_a_valid_start_up_policy():
    out = run_fresh(PRELUDE, """
        out = {}
        spent = _CoreBootRule(1)
        spent.CleanUpByOwnerRequest(1)
        out["refused"] = []
        for given in (None, object(), spent):
            out["refused"].append([L._LaunchFlagsCore__GetOptionsSpecTable(given) is None, attrs_none(), booked(),
                                   taken()])
        out["lookup"] = [L._LaunchFlagsCore__GetOptionSpec(O.eUserLogLevel) is None, booked()]
        taken()
        rec = L(2, None, [])
        out["record"] = [rec._isValid, rec._myPPass, attrs_none(), booked(), L._GetUsage()]
        taken()
        good = _CoreBootRule(3)
        table = L._LaunchFlagsCore__GetOptionsSpecTable(good)
        out["built"] = [list(table), list(L._LaunchFlagsCore__ALL_OPT_NAME_TABLE),
                        L._LaunchFlagsCore__ALL_OPT_UNSUPPORTED, L._LaunchFlagsCore__PARSER]
        out["same"] = [L._LaunchFlagsCore__GetOptionsSpecTable(x) is table for x in (None, spent, good)]
        out["quiet"] = [booked(), taken()]
        # A first record with a faulty option list still leaves the reader behind.
        bad = L(4, None, ("--disable-log-timestamp",))
        out["faulty"] = [bad._isValid, L._LaunchFlagsCore__PARSER is not None, L._GetUsage() is not None,
                         [t[1] for t in taken()]]
        print(json.dumps(out))
    """)
    no_table = [True, True, ["FE_LCSF_009", DEFAULT], [["_LogOEC(fatal)", "FE_LCSF_009", ""]]]
    assert out["refused"] == [no_table] * 3
    assert out["lookup"] == [True, ["FE_LCSF_009", DEFAULT]]
    assert out["record"] == [False, None, True, ["FE_LCSF_009", DEFAULT], None]
    assert out["built"] == [[0, 1, 2, 3, 4, 5], [0, 1, 2, 3, 4, 5], None, None]
    assert out["same"] == [True, True, True] and out["quiet"] == [None, []]
    assert out["faulty"] == [False, True, True, ["UE_00188"]]


def test_missing_program_name_leaves_no_reader():
    out = run_fresh(PRELUDE, """
        good = _CoreBootRule(1)
        L._LaunchFlagsCore__GetOptionsSpecTable(good)
        V._DestroyDB()
        rec = L(1, good, [])
        first = [rec._isValid, L._LaunchFlagsCore__PARSER is None, L._GetUsage(), booked(), taken()]
        V._CreateDB(bReCreate_=True)
        second = [L(1, good, [])._isValid, L._LaunchFlagsCore__PARSER is not None, booked()]
        print(json.dumps([first, second]))
    """)
    # Without the text database the default message is the identifier's name.
    assert out == [[False, True, None, ["FE_LCSF_006", "eLogMsg_LcFailure_TID_001"],
                    [["_LogOEC(fatal)", "FE_LCSF_006", ""]]],
                   [True, True, None]]


def test_option_the_reader_refuses_fails_the_set_up():
    out = run_fresh(PRELUDE, """
        good = _CoreBootRule(1)
        table = L._LaunchFlagsCore__GetOptionsSpecTable(good)
        table[O.eDisableLogCallstack.value].optionChoices = ["x"]  # no choices for a switch
        rec = L(1, good, [])
        first = [rec._isValid, L._LaunchFlagsCore__PARSER is None, L._GetUsage(), booked(),
                 [t[:2] for t in taken()]]
        table[O.eDisableLogCallstack.value].optionChoices = None
        again = L(1, good, ["--disable-log-callstack"])
        second = [again._isValid, again._isLogCallstackDisabled, booked()]
        print(json.dumps([first, second]))
    """)
    first, second = out
    assert first[:3] == [False, True, None]
    code, msg = first[3]
    assert code == "FE_LCSF_008" and "--disable-log-callstack" in msg
    assert first[4] == [["_LogOEC(fatal)", "FE_LCSF_008"]]
    assert second == [True, True, None]


def test_usage_names_unsupported_options():
    out = run_fresh(PRELUDE, """
        good = _CoreBootRule(1)
        L._LaunchFlagsCore__GetOptionsSpecTable(good)
        L._LaunchFlagsCore__ALL_OPT_UNSUPPORTED = ["--a", "--b"]
        L(1, good, [])
        usage = L._GetUsage()
        reader = L._LaunchFlagsCore__PARSER.GetUsage()
        print(json.dumps([usage, V.GetText(K.eLogMsg_LaunchFlagsCore_TID_094).format(reader, "--a --b"),
                          L._GetUnsupportedOptionsNameList()]))
    """)
    assert out[0] == out[1] and out[2] == ["--a", "--b"]


def test_reader_in_error_from_its_creation_books_the_code_alone():
    out = run_fresh(PRELUDE, """
        from _raz.fwssys.fwcore.config import coreoptionreader as cor
        good = _CoreBootRule(1)
        real = cor._CoreOptionReader

        class Broken(real):
            def __init__(self, progName, **kw):
                super().__init__("", **kw)  # a reader without a program name records an error

        cor._CoreOptionReader = Broken
        first = [L(1, good, [])._isValid, L._LaunchFlagsCore__PARSER is None, booked(),
                 [t[:2] for t in taken()]]
        cor._CoreOptionReader = real
        second = [L(1, good, [])._isValid, booked()]
        print(json.dumps([first, second]))
    """)
    assert out == [[False, True, ["FE_LCSF_008", DEFAULT], [["_LogOEC(fatal)", "FE_LCSF_008"]]], [True, None]]
