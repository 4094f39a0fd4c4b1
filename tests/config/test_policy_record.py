"""The runtime configuration record: singleton, freezing, validity, queries, text form."""

import pytest

from cfgtools import CES, EC, F, K, LOOPBACK, P, ces, free_port, text

# Query -> the public id it tests.
QUERIES = {
    "_isForcedAutoStopEnabled": P.eEnableForcedAutoStop,
    "_isTerminalModeEnabled": P.eEnableTerminalMode,
    "_isSubSystemMessagingDisabled": P.eDisableSubSystemMessaging,
    "_isSubSystemMultiProcessingDisabled": P.eDisableSubSystemMultiProcessing,
    "_isExceptionTrackingOfChildProcessesDisabled": P.eDisableExceptionTrackingOfChildProcesses,
    "_isLogRDConsoleSinkDisabled": P.eDisableLogRDConsoleSink,
    "_isLogRDFileSinkEnabled": P.eEnableLogRDFileSink,
    "_isLogRDTcpSinkEnabled": P.eEnableLogRDTcpSink,
}
ALL_QUERIES = ["_isAutoStopEnabled", "_isAutoStopEnabledByDefault", "_isValid", "_isFrozen", "_isRteCfgFrozen",
               "_isLogRDActiveServiceRequired"] + list(QUERIES)


def answers(rec):
    return {q: getattr(rec, q) for q in ALL_QUERIES}


@pytest.fixture
def set_mask(tmp_path):
    """Makes an accepted policy request; sinks get a file in tmp_path or a loopback port."""
    def request(rec, *policies):
        CES._ConfigureRtePolicy(list(policies), fwrdFileSinkPath_=str(tmp_path), fwrdTcpSinkIpAddr_=LOOPBACK,
                                fwrdTcpSinkPort_=free_port())
        assert rec._isValid
    return request


class TestRecord:
    def test_new_record(self, record):
        assert answers(record) == dict({q: False for q in ALL_QUERIES}, _isAutoStopEnabled=True,
                                       _isAutoStopEnabledByDefault=True, _isValid=True)
        assert record._CoreEnvSetup__bm is F.bfEnableAutoStopByDefault
        assert (record._rdFileSinkConfig, record._rdTcpSinkConfig) == (None, None)

    def test_singleton_and_separate_records(self, record):
        assert CES._GetInstance() is record is CES._CoreEnvSetup__sgltn
        other = CES()
        try:
            assert other is not record and CES._GetInstance() is record
        finally:
            other.CleanUp()
        # Cleaning up a record that is not the singleton leaves the singleton in place.
        assert CES._GetInstance() is record and record._isValid

    def test_freezing(self, record):
        assert CES._GetInstance(bFreeze_=True) is record
        assert record._isFrozen and record._isRteCfgFrozen
        assert CES._GetInstance(True)._isFrozen
        assert record._isValid

    def test_freeze_of_a_record_with_an_error_takes_effect_once_it_is_cleared(self, record):
        CES._ConfigureRtePolicy("bad")
        CES._GetInstance(bFreeze_=True)
        assert (record._isValid, record._isFrozen) == (False, False)
        assert record._CoreEnvSetup__bF is True
        CES._ConfigureRtePolicy(None)
        assert (record._isValid, record._isFrozen) == (True, True)

    def test_cleaned_up_record(self, record, set_mask):
        set_mask(record, P.eEnableAutoStop, P.eDisableSubSystemMessaging)
        record.CleanUp()
        assert CES._CoreEnvSetup__sgltn is None
        assert answers(record) == {q: False for q in ALL_QUERIES}
        assert record._CoreEnvSetup__IsRtePolicySet(P.eEnableAutoStop) is False
        assert (record._ToString(), str(record)) == (None, "")
        assert (record._rdFileSinkConfig, record._CoreEnvSetup__bm, record._CoreEnvSetup__bF) == (None, None, None)
        record.CleanUp()  # once only
        fresh = CES._GetInstance()
        assert fresh is not record
        assert fresh._isValid and not fresh._isFrozen and fresh._CoreEnvSetup__bm is F.bfEnableAutoStopByDefault


class TestQueries:
    @pytest.mark.parametrize("query", list(QUERIES))
    def test_each_policy_alone(self, record, set_mask, query):
        set_mask(record, QUERIES[query])
        on = {q for q in QUERIES if getattr(record, q)}
        expected = {query}
        if query == "_isSubSystemMultiProcessingDisabled":
            expected.add("_isExceptionTrackingOfChildProcessesDisabled")
        assert on == expected
        assert record._CoreEnvSetup__IsRtePolicySet(QUERIES[query])
        assert record._CoreEnvSetup__IsRtePolicySet(F._FromFwRtePolicyID(QUERIES[query]))
        assert record._isLogRDActiveServiceRequired == (query in ("_isLogRDFileSinkEnabled", "_isLogRDTcpSinkEnabled"))

    def test_auto_stop_chosen_or_by_default(self, record, set_mask):
        assert record._isAutoStopEnabled and record._isAutoStopEnabledByDefault
        set_mask(record, P.eEnableAutoStop)
        assert record._isAutoStopEnabled and not record._isAutoStopEnabledByDefault

    def test_auto_stop_off_without_either_flag(self, record, set_mask):
        set_mask(record, P.eEnableTerminalMode)
        assert not record._isAutoStopEnabled and not record._isAutoStopEnabledByDefault

    @pytest.mark.parametrize("arg", [None, 0, 7, "eEnableAutoStop", 1.5, object()])
    def test_other_arguments_answer_false(self, record, reports, arg):
        assert record._CoreEnvSetup__IsRtePolicySet(arg) is False
        assert reports.all() == []

    def test_or_of_flags_answers_any(self, record):
        assert record._CoreEnvSetup__IsRtePolicySet(F.bfEnableAutoStop | F.bfEnableAutoStopByDefault)
        assert not record._CoreEnvSetup__IsRtePolicySet(F.bfEnableAutoStop | F.bfEnableTerminalMode)

    def test_a_record_with_an_error_still_answers_from_its_mask(self, record, set_mask):
        set_mask(record, P.eDisableSubSystemMessaging)
        CES._ConfigureRtePolicy([P.eEnableAutoStop, P.eEnableForcedAutoStop])
        assert not record._isValid
        assert record._isSubSystemMessagingDisabled and record._isAutoStopEnabledByDefault

    def test_interface_answers_none(self):
        iface = ces._ICoreEnvSetup()
        for q in ["_isValid", "_isAutoStopEnabled"] + list(QUERIES):
            assert getattr(iface, q) is None
        assert iface.__str__() is None
        assert issubclass(CES, ces._ICoreEnvSetup)


def block(values, error=None):
    """The text form as the texts of the text database compose it."""
    entry = text(K.eCoreEnvSetup_ToString_11)
    labels = [K.eCoreEnvSetup_ToString_02, K.eCoreEnvSetup_ToString_06, K.eCoreEnvSetup_ToString_03,
              K.eCoreEnvSetup_ToString_08, K.eCoreEnvSetup_ToString_09, K.eCoreEnvSetup_ToString_10,
              K.eCoreEnvSetup_ToString_12, K.eCoreEnvSetup_ToString_13, K.eCoreEnvSetup_ToString_14]
    res = text(K.eCoreEnvSetup_ToString_01)
    for label, value in zip(labels, values):
        res += entry.format(text(label), value)
    if error is not None:
        res += text(K.eCoreEnvSetup_ToString_05).format(error)
    return res


class TestTextForm:
    def test_new_record(self, record):
        marker = "True " + text(K.eCoreEnvSetup_ToString_07)
        assert str(record) == block([marker] + ["False"] * 8)
        assert record._ToString() == str(record)

    def test_after_an_accepted_and_a_refused_request(self, record, set_mask, reports):
        set_mask(record, P.eEnableTerminalMode, P.eDisableSubSystemMultiProcessing)
        values = ["False", "False", "True", "False", "True", "True", "False", "False", "False"]
        assert str(record) == block(values)
        CES._ConfigureRtePolicy(P.eEnableAutoStop)
        assert reports.codes() == [EC.UE_00211.name]
        assert str(record) == block(values, reports.all()[-1][3])
        CES._ConfigureRtePolicy([])
        assert str(record) == block(values)
        CES._GetInstance(bFreeze_=True)
        assert str(record) == block(values)
