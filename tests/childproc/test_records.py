"""The records that cross between parent and child: exit data, runtime seed and the
data-exchange record, also as a spawned child restores them."""

import gc
import multiprocessing
import os
import pickle

import pytest

import childkit as ck
from childkit import DX, E, ExitData, K, PxsXcp, Seed, text

ATTACH = int(E.eAttchToChildProcess)


class TestExitData:
    def test_new_record(self):
        x = ExitData()
        assert (x.exitCode, x.exitData, x.errorID, x.isProcessSucceeded, str(x)) == (0, None, E.eDontCare, False, "")
        with pytest.raises(AttributeError):
            x.other = 1

    @pytest.mark.parametrize("val, stored", [("3", 0), (2.5, 0), (None, 0), (-15, -15), (True, True),
                                             (E.eWriteRteToken, E.eWriteRteToken)], ids=repr)
    def test_exit_code_takes_integers_only(self, val, stored):
        x = ExitData()
        x.exitCode = val
        assert x.exitCode == stored and type(x.exitCode) is type(stored)

    @pytest.mark.parametrize("steps, stored, ok", [
        ([0], E.eDontCare, False),
        ([E.eSuccess], E.eSuccess, True),
        ([E.eSuccess, 40], E.eSuccess, True),
        ([E.eSuccess, E.eDontCare], E.eDontCare, False),
    ], ids=["plain-0", "success", "then-plain-40", "then-dontcare"])
    def test_error_id_takes_members_only_and_alone_decides_success(self, steps, stored, ok):
        x = ExitData()
        x.exitCode = 5
        for s in steps:
            x.errorID = s
        assert x.errorID is stored and x.isProcessSucceeded is ok

    def test_round_trip_keeps_fields_and_member(self):
        x = ck.exit_data({"a": [1]}, E.eSysExitXcpByChildProcess, -9)
        y = pickle.loads(pickle.dumps(x))
        assert (y.exitCode, y.exitData, y.errorID, str(y)) == (-9, {"a": [1]}, E.eSysExitXcpByChildProcess, "")


class TestSeed:
    def test_first_master_call_makes_the_process_master(self, seeds):
        a, b = Seed.CheckCreateMasterSeed(), Seed.CheckCreateMasterSeed()
        assert a is not b
        assert [(s.seed, s._PxsSeed__bM) for s in (a, b)] == [(os.getpid(), True)] * 2
        assert (Seed._PxsSeed__FW_RTE_SEED, Seed._PxsSeed__bFW_RTE_MASTER, str(a)) == (os.getpid(), True, "")

    def test_a_seed_made_first_keeps_the_process_from_becoming_master(self, seeds):
        Seed()
        assert Seed.CheckCreateMasterSeed()._PxsSeed__bM is False
        assert Seed._PxsSeed__bFW_RTE_MASTER is False

    def test_clone_keeps_the_old_identity_and_turns_the_seed_into_this_process(self, seeds):
        s = Seed.__new__(Seed)
        s.__setstate__((True, 4321))  # as restored from another process's master seed
        copy = s.CloneAndUpdateChild()
        assert (copy.seed, copy._PxsSeed__bM, s.seed, s._PxsSeed__bM) == (4321, True, os.getpid(), False)
        again = s.CloneAndUpdateChild()
        assert (again.seed, again._PxsSeed__bM, s.seed, s._PxsSeed__bM) == (os.getpid(), False, os.getpid(), False)

    def test_reset_unsets_the_class_state(self, seeds):
        Seed()
        Seed._Reset()
        assert (Seed._PxsSeed__FW_RTE_SEED, Seed._PxsSeed__bFW_RTE_MASTER) == (None, None)
        assert Seed.CheckCreateMasterSeed()._PxsSeed__bM is True


@pytest.fixture
def budget():
    """A class-wide exception limit, so that the attach failures record their code."""
    saved = PxsXcp._PxsException__MAX_XPS
    PxsXcp._DepInjection(9728)
    yield
    PxsXcp._DepInjection(saved)


def record(seed=None):
    return DX(Seed() if seed is None else seed, "qrtet_1_2__x", 4096, True)


def head(state):
    return text(K.eLogMsg_PxsDataExchange_TID_003, "PxsDataExchange", state)


class TestDataExchange:
    @pytest.mark.parametrize("bad", [None, 7, "seed", object()], ids=repr)
    def test_a_seed_of_another_kind_gives_an_invalid_record(self, seeds, bad):
        d = DX(bad, "n", 10, True)
        assert (d.isValid, d.isXcpTrackingEnabled, str(d), d._SetPStartArgs(1, a=2)) == (False, False, "", False)
        assert [getattr(d, p) for p in ("childRteSeed", "rteTokenName", "childProcessStartArgs",
                                        "childProcessStartKwargs", "childProcessMaxSDSize")] == [None] * 5
        assert d.AttchToChildProcess() is None

    def test_values_are_stored_unchecked_and_the_text_form_counts_no_arguments_before_any(self, seeds):
        s = Seed()
        d = DX(s, 42, "big", 0)
        assert (d.childRteSeed is s, d.rteTokenName, d.childProcessMaxSDSize, d.isXcpTrackingEnabled) == (True, 42, "big", 0)
        assert d.childProcessStartArgs is None and d.childProcessStartKwargs is None
        assert str(d) == text(K.eLogMsg_PxsDataExchange_TID_004, head("Init"), "", 0, 0)

    def test_start_arguments_are_stored_as_a_tuple_and_a_copy(self, seeds):
        d = record()
        kw = {"a": 1, "b": 2}
        assert d._SetPStartArgs() is True and (d.childProcessStartArgs, d.childProcessStartKwargs) == ((), {})
        assert d._SetPStartArgs(1, 2, 3, **kw) is True
        kw["c"] = 3
        assert (d.childProcessStartArgs, d.childProcessStartKwargs) == ((1, 2, 3), {"a": 1, "b": 2})
        assert str(d) == text(K.eLogMsg_PxsDataExchange_TID_004, head("Init"), "", 3, 2)

    def test_attach_once_then_refused_with_code_44(self, seeds, budget):
        parent = Seed.CheckCreateMasterSeed()
        d = record(pickle.loads(pickle.dumps(parent)))
        d._SetPStartArgs("x")
        d.AttchToChildProcess()
        st = d._PxsDataExchange__st
        assert (st.compactName, d.isValid, d._PxsDataExchange__p.seed, d._PxsDataExchange__p._PxsSeed__bM) == \
            ("AttachedToChild", True, parent.seed, True)
        assert str(d) == text(K.eLogMsg_PxsDataExchange_TID_005, head("AttachedToChild"), "", "")
        with pytest.raises(PxsXcp) as xi:
            d.AttchToChildProcess()
        assert (xi.value.code, xi.value.message) == (ATTACH, text(K.eLogMsg_PxsDataExchange_TID_001, str(d)))
        assert d._PxsDataExchange__st is st and d.childProcessStartArgs == ("x",)
        assert d._SetPStartArgs("y") is False and d.childProcessStartArgs == ("x",)

    def test_a_seed_that_gives_no_copy_leaves_the_record_in_init(self, seeds, budget):
        class Barren(Seed):
            def CloneAndUpdateChild(self):
                return None
        d = record(Barren())
        with pytest.raises(PxsXcp) as xi:
            d.AttchToChildProcess()
        assert xi.value.code == ATTACH and d._PxsDataExchange__st.compactName == "Init"

    def test_clean_up_makes_the_record_invalid(self, seeds):
        d = record()
        d._SetPStartArgs(1)
        for _ in range(2):
            d._CleanUp()
            assert (d.isValid, d.isXcpTrackingEnabled, str(d), d.childRteSeed, d.childProcessStartArgs) == \
                (False, False, "", None, None)
        assert d._SetPStartArgs(2) is False and d.AttchToChildProcess() is None


@pytest.mark.timeout(120)
def test_a_spawned_child_restores_seed_record_and_exit_data(seeds):
    ctx = multiprocessing.get_context("spawn")
    parent = Seed.CheckCreateMasterSeed()
    d = DX(parent, "qrtet_9_9__x", 512, False)
    d._SetPStartArgs(1, "two", k=3)
    data = ck.exit_data(b"\x00bytes", E.eDisallowedXcpDataType, True)
    rx, tx = ctx.Pipe(duplex=False)
    assert ck.run_child(ctx, ck.restored_in_child, d, Seed(), data, tx) == 0
    got = rx.recv()
    child = got.pop("pid")
    assert got == {"classSeed": child, "classMaster": False, "seed": (os.getpid(), True),
                   "data": (True, b"\x00bytes", E.eDisallowedXcpDataType, "_EPxsTXErrorID"),
                   "state": "Init", "args": (1, "two"), "kwargs": {"k": 3}, "name": "qrtet_9_9__x",
                   "attached": ("AttachedToChild", child, os.getpid(), True), "second": "_PxsException"}
    # The parent's record is its own.
    assert d._PxsDataExchange__st.compactName == "Init" and parent.seed == os.getpid()


@pytest.mark.parametrize("make", ["exit-data", "start-args"])
def test_a_record_in_a_reference_cycle_is_freed(seeds, make):
    freed = []

    class Marker:
        def __del__(self):
            freed.append(True)

    if make == "exit-data":
        rec = ExitData()
        rec.exitData = [rec, Marker()]
    else:
        rec = record()
        rec._SetPStartArgs(rec, Marker())
    del rec
    gc.collect()
    assert freed == [True]
