"""Start options: parsing of the option list, refusals, the shared reader, the queries."""

import argparse

import pytest

from cfgtools import EC, K, L, OID, PASS, text
from _raz.fwssys.fwcore.logging.journalterms import _ELogLevel

DEFAULTS = dict(_userLogLevel="info", _fwLogLevel="error", _isLogTimestampDisabled=False,
                _isLogHighlightingDisabled=False, _isLogCallstackDisabled=False)
INVALID = dict(_isValid=False, _userLogLevel=None, _fwLogLevel=None, _isLogTimestampDisabled=False,
               _isLogHighlightingDisabled=False, _isLogCallstackDisabled=False,
               _isSuppressStartPreambleEnabled=False, _fwStartOptionsList=None, _isReleaseModeEnabled=True,
               _isUserSuppressFwWarningsEnabled=False)


def state(rec, names):
    return {n: getattr(rec, n) for n in names}


@pytest.fixture
def make(policy):
    def construct(options):
        return L(PASS, policy, options)
    construct(None)  # the shared reader exists from here on
    return construct


@pytest.fixture
def swap_reader(make):
    """Replaces the shared reader for one test."""
    real = L._LaunchFlagsCore__PARSER

    def swap(fake):
        L._LaunchFlagsCore__PARSER = fake
    yield swap
    L._LaunchFlagsCore__PARSER = real


class FakeReader:
    def __init__(self, parse):
        self.parse, self.errorMessage, self.isErrorFree, self.calls = parse, None, True, 0

    def Parse(self, args_):
        self.calls += 1
        return self.parse(self, args_)

    def ClearError(self):
        self.isErrorFree, self.errorMessage = True, None


class TestParse:
    @pytest.mark.parametrize("options", [None, [], ["# all commented out", "--nope"]], ids=repr)
    def test_no_options_give_the_defaults(self, make, reports, options):
        rec = make(options)
        assert rec._isValid and rec._fwStartOptionsList == []
        assert state(rec, DEFAULTS) == DEFAULTS
        assert rec._isSuppressStartPreambleEnabled is True  # "error" lets no warning pass
        assert reports.all() == []

    @pytest.mark.parametrize("options, changed", [
        (["--log-level", "debug"], dict(_userLogLevel="debug")),
        (["--fw-log-level=warning"], dict(_fwLogLevel="warning")),
        (["--disable-log-timestamp"], dict(_isLogTimestampDisabled=True)),
        (["--disable-log-highlighting"], dict(_isLogHighlightingDisabled=True)),
        (["--disable-log-callstack"], dict(_isLogCallstackDisabled=True)),
        (["  --disable-log-callstack\t", "--log-level", " trace "], dict(_isLogCallstackDisabled=True,
                                                                        _userLogLevel="trace")),
        (["--log-level", "warning", "#--fw-log-level", "x y", 5], dict(_userLogLevel="warning")),
    ], ids=repr)
    def test_levels_and_switches(self, make, reports, options, changed):
        given = list(options)
        rec = make(options)
        assert rec._isValid and state(rec, DEFAULTS) == dict(DEFAULTS, **changed)
        assert options == given
        assert "#" not in " ".join(rec._fwStartOptionsList)
        assert reports.all() == []

    def test_hash_inside_an_item_is_kept(self, make, reports):
        rec = make(["--log-level", "info", "--disable-log-timestamp#"])
        assert not rec._isValid  # passed on to the reader, which does not know it
        assert "'--log-level info --disable-log-timestamp#'" in reports.all()[0][3]

    @pytest.mark.parametrize("fw, switch, silent, suppressed", [
        ("error", False, True, True),
        ("fatal", False, True, True),
        ("warning", False, False, False),
        ("warning", True, False, True),
        ("trace", True, False, True),
    ])
    def test_silent_level_suppresses_the_preamble(self, make, fw, switch, silent, suppressed):
        rec = make(["--fw-log-level", fw] + (["--suppress-start-preamble"] if switch else []))
        assert rec._IsSilentFwLogLevel() is silent
        assert rec._isSuppressStartPreambleEnabled is suppressed
        assert rec._IsFwLogLevelEnabled(_ELogLevel.eFatal) is True
        assert rec._IsFwLogLevelEnabled(_ELogLevel.eWarning) is (not silent)

    def test_constant_answers_and_text_form(self, make):
        rec = make([])
        assert (rec._isReleaseModeEnabled, rec._isUserSuppressFwWarningsEnabled) == (True, False)
        assert (rec._ToString(), str(rec)) == ("", "")


class TestRefused:
    @pytest.mark.parametrize("options", [("--disable-log-timestamp",), "--disable-log-timestamp", 5])
    def test_not_a_list(self, make, reports, options):
        rec = make(options)
        assert state(rec, INVALID) == INVALID
        msg = text(K.eLogMsg_LaunchFlagsCore_TID_097).format(type(options).__name__)
        assert reports.all() == [("plainjournalface", "_XLogErrorEC", EC.UE_00188.name, msg)]

    @pytest.mark.parametrize("options", [[1], [""], ["--log-level", "   "], ["--log-level", None]], ids=repr)
    def test_item_no_text_or_blank(self, make, reports, options):
        rec = make(options)
        assert not rec._isValid
        msg = text(K.eLogMsg_LaunchFlagsCore_TID_098).format(options)
        assert reports.all() == [("plainjournalface", "_XLogErrorEC", EC.UE_00189.name, msg)]

    @pytest.mark.parametrize("options", [["--help"], ["-h"], ["--nope"], ["--log-level", "loud"], ["--log-level"],
                                         ["stray"], ["--log"]], ids=repr)
    def test_options_the_reader_refuses(self, make, reports, options):
        rec = make(options)
        assert state(rec, INVALID) == INVALID
        [(source, func, code, msg)] = reports.all()
        assert (source, func, code) == ("plainjournalface", "_XLogErrorEC", EC.UE_00191.name)
        head, usage = text(K.eLogMsg_LaunchFlagsCore_TID_096).split("{}")[0], L._GetUsage()
        assert msg.startswith(head + " ".join(options)) and msg.endswith(usage)
        assert L._LaunchFlagsCore__PARSER.isErrorFree  # cleared: the next start options parse
        assert make(["--log-level", "error"])._isValid

    def test_parse_that_raises(self, make, swap_reader, reports):
        def boom(reader, args_):
            raise RuntimeError("reader broke")
        swap_reader(FakeReader(boom))
        rec = make(["--log-level", "debug"])
        assert not rec._isValid
        assert reports.codes() == [EC.UE_00190.name, EC.UE_00191.name]
        assert reports.all()[0][3] == text(K.eLogMsg_LaunchFlagsCore_TID_092).format("reader broke")
        assert reports.all()[1][3] == text(K.eLogMsg_LaunchFlagsCore_TID_093).format("--log-level debug",
                                                                                      L._GetUsage())

    def test_interrupt_in_parse_is_reported_and_passed_on(self, make, swap_reader, reports):
        def interrupt(reader, args_):
            raise KeyboardInterrupt
        swap_reader(FakeReader(interrupt))
        with pytest.raises(KeyboardInterrupt):
            make([])
        assert reports.all() == [("plainjournalface", "_XLogErrorEC", EC.UE_00191.name,
                                  text(K.eLogMsg_LaunchFlagsCore_TID_093).format("-", L._GetUsage()))]

    def test_reader_in_error_before_the_parse(self, make, swap_reader, reports):
        fake = FakeReader(lambda r, a: argparse.Namespace())
        fake.isErrorFree = False
        swap_reader(fake)
        assert not make([])._isValid
        assert fake.calls == 0 and reports.all() == []

    def test_result_with_an_error_is_dropped(self, make, swap_reader, reports):
        def half(reader, args_):
            reader.isErrorFree, reader.errorMessage = False, "half done"
            return argparse.Namespace()
        fake = FakeReader(half)
        swap_reader(fake)
        assert not make(["-x"])._isValid
        assert reports.all()[0][3] == text(K.eLogMsg_LaunchFlagsCore_TID_096).format("-x", "half done",
                                                                                      L._GetUsage())
        assert fake.isErrorFree

    def test_level_text_no_level_decodes_to(self, make, swap_reader):
        ns = dict(log_level="info", fw_log_level="loud", disable_log_timestamp=False,
                  disable_log_highlighting=False, disable_log_callstack=False, suppress_start_preamble=False)
        swap_reader(FakeReader(lambda r, a: argparse.Namespace(**ns)))
        rec = make([])
        assert rec._isValid and rec._IsSilentFwLogLevel() and rec._isSuppressStartPreambleEnabled
        assert all(rec._IsFwLogLevelEnabled(lv) is False for lv in _ELogLevel)


class TestOwnerCleanUp:
    def test_only_the_owner_ends_the_record(self, make):
        rec = make(["--disable-log-timestamp"])
        kept = rec._fwStartOptionsList
        rec.CleanUp()
        rec.CleanUpByOwnerRequest(PASS + 1)
        assert rec._isValid and kept == ["--disable-log-timestamp"]
        rec.CleanUpByOwnerRequest(PASS)
        assert state(rec, INVALID) == INVALID and kept == []
        assert rec._ToString() is None and rec._myPPass is None
        rec.CleanUpByOwnerRequest(PASS)

    def test_failed_record_ends_itself(self, make):
        rec = make(("x",))
        assert rec._myPPass is None and not rec._isValid

    def test_shared_class_state_outlives_the_records(self, make):
        usage, reader = L._GetUsage(), L._LaunchFlagsCore__PARSER
        for rec in (make([]), make(["--log-level", "debug"])):
            rec.CleanUpByOwnerRequest(PASS)
        assert L._GetUsage() == usage and L._LaunchFlagsCore__PARSER is reader
        assert isinstance(usage, str) and "--fw-log-level" in usage


class TestTable:
    def test_table_as_built(self, make):
        table = L._LaunchFlagsCore__GetOptionsSpecTable()
        assert list(table) == [o.value for o in OID] == list(range(6))
        names = L._LaunchFlagsCore__ALL_OPT_NAME_TABLE
        assert names == {k: table[k].optionName for k in table}
        user, fw = table[OID.eUserLogLevel.value], table[OID.eFwLogLevel.value]
        assert (user.optionDefault, fw.optionDefault) == (text(K.eMisc_LogLevel_Info), text(K.eMisc_LogLevel_Error))
        assert user.optionChoices == text(K.eLaunchFlagsCore_ArgSpec_Choices_UserLogLevel).split()
        assert fw.optionChoices == text(K.eLaunchFlagsCore_ArgSpec_Choices_FwLogLevel).split()
        for o in list(OID)[2:]:
            rec = table[o.value]
            assert (rec.optionDefault, rec.optionChoices, rec.isSupported) == (False, None, True)
        assert L._GetUnsupportedOptionsNameList() is None
        assert all(L._LaunchFlagsCore__GetOptionSpec(o) is table[o.value] for o in OID)
        assert L._LaunchFlagsCore__GetOptionSpec(0) is None

    def test_option_record(self):
        from _raz.fwssys.fwcore.config.launchflagscore import _FwStartOptionSpec
        rec = _FwStartOptionSpec("--x", None, "help")
        assert (rec.optionName, rec.optionDefault, rec.optionHelp, rec.isSupported, rec.optionChoices) == \
            ("--x", None, "help", True, None)
        rec.isSupported, rec.optionChoices = 0, ["a"]
        assert (rec.isSupported, rec.optionChoices) == (0, ["a"])
        with pytest.raises(AttributeError):
            rec.optionName = "--y"


@pytest.mark.parametrize("columns", [None, "34", "200", "junk", "0"])
def test_reader_usage_wraps_as_the_hosts_parser(monkeypatch, columns):
    """The reader's usage text is the host parser's at the same terminal width (the COLUMNS
    variable, else the terminal, else 80 columns)."""
    from _raz.fwssys.fwcore.config.coreoptionreader import _CoreOptionReader
    if columns is None:
        monkeypatch.delenv("COLUMNS", raising=False)
    else:
        monkeypatch.setenv("COLUMNS", columns)
    prog = "a-program-with-a-long-name"
    reader = _CoreOptionReader(prog)
    host = argparse.ArgumentParser(prog=prog, add_help=False, allow_abbrev=False, exit_on_error=False)
    for i in range(6):
        opt = dict(choices=["alpha", "beta", "gamma"], default="alpha", help="option number {}".format(i))
        reader.AddArgument("--option-number-{}".format(i), **opt)
        host.add_argument("--option-number-{}".format(i), **opt)
    assert reader.isErrorFree
    assert reader.GetUsage() == host.format_usage().strip()


SWITCH = dict(action="store_true", default=False, help="a switch")
LEVELS = dict(action="store", default="info", help="a level", choices=["debug", "info", "error"])


@pytest.mark.parametrize("prog", ["qyr", "a-program-with-a-long-name-" * 3])
@pytest.mark.parametrize("defs", [
    [],
    [("--user-log-level", LEVELS), ("--disable-log-timestamp", SWITCH),
     ("--disable-log-callstack", dict(action="store_false", default=True, help="on"))],
    [("--a-value", dict(action="store", help="no default, no choices")), ("--bare", {})],
    [("--" + "long" * 20, SWITCH), ("--level", dict(LEVELS, choices=["x" * 40, "y"]))],
    # Definitions the host's parser refuses, renames or shows otherwise.
    [("--switch", dict(SWITCH, choices=["x"]))],
    [("--twice", SWITCH), ("--twice", SWITCH)],
    [("--a-b", {}), ("--a_b", {})],
    [("-s", SWITCH), ("--typed", dict(type=int, default=3))],
    [("--spaced", dict(choices=["a b", "c"])), ("--tupled", dict(choices=("a", "c")))],
])
@pytest.mark.parametrize("columns", ["30", "80", "200"])
def test_reader_answers_as_the_hosts_parser(monkeypatch, prog, defs, columns):
    """Refusals, usage text and the parse of no option strings are the host parser's,
    whatever kind of definitions the reader was given; a parse of options after them too."""
    from _raz.fwssys.fwcore.config.coreoptionreader import _CoreOptionReader, _ParsedNamespace
    monkeypatch.setenv("COLUMNS", columns)
    reader = _CoreOptionReader(prog, argumentDefault_=None, bAddHelp_=False, bExitOnError_=False)
    host = argparse.ArgumentParser(prog=prog, add_help=False, allow_abbrev=False, exit_on_error=False)
    refused = None
    for name, kw in defs:
        reader.AddArgument(name, **kw)
        try:
            host.add_argument(name, **kw)
        except Exception as xcp:  # noqa: BLE001 - the host's refusal, compared below
            refused = refused or "option {}: {}".format(name, xcp)
    assert reader.errorMessage == refused
    assert reader.GetUsage() == host.format_usage().strip()
    parsed = reader.Parse([])
    assert isinstance(parsed, _ParsedNamespace) and parsed == host.parse_args([])
    assert repr(parsed) == repr(host.parse_args([])).replace("Namespace(", "_ParsedNamespace(", 1)
    if refused is None and defs:
        first, kw = defs[0]
        args = [first] if kw.get("action", "store") != "store" else [first, list(kw.get("choices", ["v"]))[0]]
        assert vars(reader.Parse(args)) == vars(host.parse_args(args))
