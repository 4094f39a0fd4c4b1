"""The framework message: the process-wide message numbers, construction with the creation
token, payloads, text form, clean-up, and the byte form with its refusals."""

import os
import pickle
import subprocess
import sys
import textwrap
import threading

import pytest

from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _raz.fwssys.fwmsg.msg.corecargo import _CoreCargo
from _raz.fwssys.fwmsg.msg.coreletter import _CoreLetter as L
from _raz.fwssys.fwmsg.msg.lettercore import _LetterCore
from _raz.fwssys.fwmsg.msg.lettertopcore import _XMsgHeaderImpl
from _rfwa.coreenvsetup import _CoreEnvSetup
from msgkit import APP as PEER, FW as ME, CH, CL, MIN, MT, PR, text
from threadkit import join_all

TOKEN = L._CoreLetter__MSG_CREATOR
FATAL = "_LogOEC(fatal)"


def letter(s=ME, r=PEER, lb=MIN, c=CL.eCDontCare, ch=CH.eChInterTask, t=MT.eTIntraProcess, token=TOKEN):
    return L(token, s, r, lb, c, ch, t)


def fatal_codes(reports):
    return [r[2] for r in reports.all() if r[1] == FATAL]


# ---- numbers ---------------------------------------------------------------------------------

def test_first_numbers_of_a_process_and_one_counter_for_both_kinds():
    script = textwrap.dedent("""
        import qyrbelrte
        from _raz.fwssys.fwmsg.msg.coreletter import _CoreLetter as L
        assert L._CoreLetter__nextUniqueNr is None
        print([L._GetNextUniqueNr(), L._GetNextUniqueNr(True), L._GetNextUniqueNr(), L._GetNextUniqueNr(bFwMsg_=True)])
    """)
    env = dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1")
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60, env=env)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split("\n")[0] == "[1, -2, 3, -4]"


def test_numbers_of_framework_messages_and_of_many_threads_never_repeat(tasks):
    first = L._GetNextUniqueNr()
    assert letter().uniqueID == -(first + 1) and L.CreateMessage(ME, PEER, MIN).uniqueID == -(first + 2)
    assert L._GetNextUniqueNr() == first + 3
    drawn, lock = [], threading.Lock()

    def draw():
        mine = [L._GetNextUniqueNr(i % 2 == 1) for i in range(500)]
        with lock:
            drawn.extend(mine)

    threads = [threading.Thread(target=draw) for _ in range(8)]
    for t in threads:
        t.start()
    join_all(threads)
    magnitudes = sorted(abs(n) for n in drawn)
    assert magnitudes == list(range(first + 4, first + 4 + 4000))
    assert L._CoreLetter__nextUniqueNr.value == first + 4 + 3999
    # The runtime's configuration and shared state start afresh, as for a new start: the
    # numbers go on.
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(_EDepInjCmd.eDeInject)
    assert L._GetNextUniqueNr() == first + 4 + 4000


# ---- construction ----------------------------------------------------------------------------

@pytest.mark.parametrize("token", [None, L._CoreLetter__MessageCreator()], ids=["none", "another creator"])
def test_construction_without_the_token(tasks, reports, token):
    before = L._GetNextUniqueNr()
    m = letter(token=token)
    assert fatal_codes(reports) == ["VFE_00530"]
    assert (m.isValid, m.uniqueID, m.header, m.payload, m._bCleanedUp) == (False, None, None, None, False)
    assert L._GetNextUniqueNr() == before + 1


def test_a_refused_header_draws_no_number(tasks, reports):
    before = L._GetNextUniqueNr()
    m = letter(r=PR.ePDontCare)  # no anonymous addressing
    assert "VFE_00550" in fatal_codes(reports)
    assert (m.isValid, m.uniqueID, m._bCleanedUp, str(m)) == (False, None, True, "")
    assert L._GetNextUniqueNr() == before + 1


def test_valid_message(tasks, reports):
    m = letter()
    h = m.header
    assert reports.all() == [] and m.isValid and m.uniqueID < 0 and m.payload is None
    assert (m.isFwMsg, m.isQyrMsg, m.isInternalMsg, m.isBroadcastMsg, m.Clone()) == (True, False, False, False, None)
    assert (h.senderID, h.receiverID, h.labelID, h.channelID) == (ME, PEER, MIN, CH.eChInterTask)
    assert str(m) == text("eCoreLetter_ToString_01", m.uniqueID, h.ToString(True), 0)
    assert L.CreateMessage(senderID_=ME, receiverID_=PR.ePXTaskBroadcast, labelID_=MIN).isBroadcastMsg


def test_create_message_refusals(tasks, reports, messaging_off):
    before = L._GetNextUniqueNr()
    assert L.CreateMessage(ME, PEER, MIN) is None and reports.all() == []
    assert L._GetNextUniqueNr() == before + 1


def test_create_message_with_its_defaults_is_refused_by_the_header(tasks, reports):
    assert L.CreateMessage(ME) is None and "VFE_00550" in fatal_codes(reports)


# ---- payload ---------------------------------------------------------------------------------

def test_attach_payload(tasks, reports):
    m, p1, p2 = letter(), _CoreCargo({"a": 1}), _CoreCargo({"b": 2})
    assert m.AttachPayload(None) is None and m.AttachPayload(p1) is None and m.payload is p1
    assert m.AttachPayload(None) is p1 and m.payload is p1
    assert m.AttachPayload(p2) is p1 and m.payload is p2 and p1.isValidPayload and p1.container == {"a": 1}
    assert str(m) == text("eCoreLetter_ToString_01", m.uniqueID, m.header.ToString(True), 1)
    assert reports.all() == []


@pytest.mark.parametrize("given,code,kind", [({"a": 1}, "FE_00462", "_LogBadUseEC"),
                                             (_CoreCargo([1]), "UE_00134", "_LogErrorEC")],
                         ids=["dictionary", "invalid payload"])
def test_attach_payload_refused(tasks, reports, given, code, kind):
    m, held = letter(), _CoreCargo()
    m.AttachPayload(held)
    reports.clear()
    assert m.AttachPayload(given) is held and m.payload is held
    assert reports.all() == [("journalface", kind, code,
                              text("eLogMsg_CoreLetter_TID_002", "IPayload", type(given).__name__))]


def test_refused_or_cleaned_up_message_takes_no_payload(tasks, reports):
    refused = letter(token=None)
    done = letter()
    done.CleanUp()
    reports.clear()
    for m in (refused, done):
        assert m.AttachPayload(_CoreCargo()) is None and m.AttachPayload({}) is None and m.payload is None
    assert reports.all() == []


def test_clean_up(tasks):
    m, p = letter(), _CoreCargo({"a": 1})
    m.AttachPayload(p)
    h, uid = m.header, m.uniqueID
    m.CleanUp()
    assert not h.isValid and p._bCleanedUp and not p.isValidPayload
    assert (m.isValid, m.isFwMsg, m.isQyrMsg, m.header, m.payload, m.uniqueID) == (False, False, False, None, None, uid)
    m.CleanUp()
    assert m.uniqueID == uid


# ---- byte form -------------------------------------------------------------------------------

def test_round_trip_keeps_number_header_and_payload(tasks, reports):
    m = letter()
    m.AttachPayload(_CoreCargo({"k": [1, 2]}, bSkipSerDes_=True))
    dump = L.SerializeFwMsg(m)
    before = L._GetNextUniqueNr()
    back = L.DeserializeFwMsg(dump)
    assert L._GetNextUniqueNr() == before + 1  # rebuilding draws no number
    assert back is not m and back.isValid and back.uniqueID == m.uniqueID
    assert back.header is not m.header and back.header == m.header and hash(back.header) == hash(m.header)
    assert back.payload.container == {"k": [1, 2]} and back.payload.container is not m.payload.container
    assert back.payload.isMarshalingRequired is False and reports.all() == []
    assert pickle.loads(pickle.dumps(m)).uniqueID == m.uniqueID


class RefusingHeader(_XMsgHeaderImpl):
    """A header subclass whose own validity says no."""

    isValid = property(lambda self: False)


@pytest.mark.parametrize("header_class,taken", [(_XMsgHeaderImpl, True), (RefusingHeader, False)])
def test_a_new_message_asks_its_headers_own_validity(tasks, header_class, taken):
    h = header_class(MIN, MIN, PEER, ME)
    m = _LetterCore(5, h)
    assert m.isValid is taken and (m.header is h) is taken


def test_serialise_refusals(tasks, reports):
    done = letter()
    done.CleanUp()
    header = _XMsgHeaderImpl(MIN, MIN, PEER, ME)
    for obj in (None, done, object(), _LetterCore(5, header)):
        assert L.SerializeFwMsg(obj) is None
    assert fatal_codes(reports) == ["VFE_00532"] * 4


def test_odd_channel_is_reported_both_ways_and_passes(tasks, reports):
    m = letter(ch=CH.eChCustom)
    dump = L.SerializeFwMsg(m)
    assert isinstance(dump, bytes) and fatal_codes(reports) == ["VFE_00533"]
    reports.clear()
    back = L.DeserializeFwMsg(dump)
    assert back.isValid and back.header.channelID is CH.eChCustom and fatal_codes(reports) == ["VFE_00536"]


def test_deserialise_refusals(tasks, reports):
    header = _XMsgHeaderImpl(MIN, MIN, PEER, ME)
    api_dump = pickle.dumps(_LetterCore(5, header), pickle.HIGHEST_PROTOCOL)
    assert L.DeserializeFwMsg("text") is None and fatal_codes(reports) == ["VFE_00534"]
    reports.clear()
    assert L.DeserializeFwMsg(api_dump) is None and fatal_codes(reports) == ["VFE_00535"]
    reports.clear()
    assert L.DeserializeFwMsg(b"no dump") is None
    assert [r[2] for r in reports.all()] == ["FE_00046", "VFE_00535"]
