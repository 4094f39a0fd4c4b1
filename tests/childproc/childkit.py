"""Helpers of the child-process tests: the modules under test, texts, segments made and
removed by the tests, and the targets that run in child processes (importable by name, as
the spawn and forkserver start methods need)."""

import os
import pickle
import time
from multiprocessing import resource_tracker

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd as D
from _raz.fwssys.fwmp.pxs import forkfaultcarrier as ff
from _raz.fwssys.fwmp.pxs import forkinfoswap as fi
from _raz.fwssys.fwmp.pxs import forkjobroster as fj
from _raz.fwssys.fwmp.pxs import forkterms as ft
from _raz.fwtdb.corewordingkey import _ECoreWordingKey as K
from _raz.fwtdb.corewordingvault import _CoreWordingVault
from wording import text  # noqa: F401  (the area's tests import it from here)

E = ft._EPxsTXErrorID
Seed = ft._PxsSeed
ExitData = fi._ChildProcExitData
DX = fi._PxsDataExchange
Guide = fj._PxsTokenGuide
Header = fj._PxsTokenHeader
Token = fj._FwPxsToken
Mgr = fj._FwPxsTokenMgr
PxsXcp = ff._PxsException
TSXcp = ff._PxsTSException
PSXcp = ff._PxsPSException

HO = 2 ** 31
SHM = "/dev/shm"


def raw(key):
    return _CoreWordingVault.GetText(key)


def prefix(pid=None):
    return text(K.eLogMsg_PxsException_TID_009, os.getpid() if pid is None else pid)


def exit_data(data=None, err=E.eSuccess, code=0):
    x = ExitData()
    x.errorID, x.exitCode, x.exitData = err, code, data
    return x


def dump_len(obj):
    return len(pickle.dumps(obj))


def segment_exists(name):
    return os.path.exists(os.path.join(SHM, name))


_made = 0


def new_segment(size, tag="t"):
    """A token over a new segment of `size` bytes, its slot holding zero bytes."""
    global _made
    _made += 1
    return Token(name=f"qrtet_{os.getpid()}_{tag}{_made}__test", create=True, size=size)


def remove_test_segments():
    """Removes what the tests left, as the host's unlink does (the resource tracker of the
    process forgets the names, so that it warns of none at exit)."""
    for n in os.listdir(SHM):
        if n.startswith(f"qrtet_{os.getpid()}_"):
            try:
                os.unlink(os.path.join(SHM, n))
            except FileNotFoundError:
                continue
            resource_tracker.unregister("/" + n, "shared_memory")


class GuideDroppingHeader:
    """Pickles as a header announcing `sz` whose restoring removes the class-wide guide
    (host code run in the middle of a read)."""

    def __init__(self, sz):
        self.sz = sz

    def __reduce__(self):
        return restore_dropping_guide, (self.sz,)


def restore_dropping_guide(sz):
    Guide._mstr = None
    return Header(sz)


def wait_for(cond, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.002)
    return True


def run_child(ctx, target, *args, timeout=60.0):
    """Runs target(*args) in a child of the start-method context `ctx`; its exit code (the
    child is killed after `timeout`)."""
    p = ctx.Process(target=target, args=args)
    p.start()
    p.join(timeout)
    if p.is_alive():
        p.kill()
        p.join(10)
        return "blocked"
    return p.exitcode


# ---- targets run in child processes ------------------------------------------------------

def restored_in_child(record, seed, data, out):
    """Reports what a child sees of the objects the parent handed over."""
    res = {"pid": os.getpid(), "classSeed": Seed._PxsSeed__FW_RTE_SEED,
           "classMaster": Seed._PxsSeed__bFW_RTE_MASTER, "seed": (seed.seed, seed._PxsSeed__bM),
           "data": (data.exitCode, data.exitData, data.errorID, type(data.errorID).__name__),
           "state": record._PxsDataExchange__st.compactName, "args": record.childProcessStartArgs,
           "kwargs": record.childProcessStartKwargs, "name": record.rteTokenName}
    record.AttchToChildProcess()
    res["attached"] = (record._PxsDataExchange__st.compactName, record.childRteSeed.seed,
                       record._PxsDataExchange__p.seed, record._PxsDataExchange__p._PxsSeed__bM)
    try:
        record.AttchToChildProcess()
        res["second"] = None
    except PxsXcp as xcp:
        res["second"] = type(xcp).__name__
    out.send(res)


def write_token(name, payload, tracking):
    """Opens the token by name and writes `payload` as the exit data; exit code 0 when
    the write answered none."""
    guide = Guide(bXcpTrackingDisabled_=not tracking, bForce_=True)
    token = Mgr.OpenToken(name)
    res = token._WriteClose(exit_data(payload), guide, guide._maxProcessSDataSize)
    os._exit(0 if res is None else 1)


def serialized_failure(msg, code, reason, budget, out):
    """Sends what a child's failure serialises to (with no class-wide budget of its own)."""
    out.send(TSXcp(msg, code, reason, budget)._Serialize())
