"""The label and cluster ids of a send at the edges of the user range, as plain integers of
any size: the lowest user-defined id and every id above it pass the send's checks and its
header's, one below is refused with the send's report, as the host compares integers; the
report names the id refused and why (an int that is the value of a predefined id is not it)."""

import enum

import pytest

from postkit import RCV1, Broadcast, Send
from qyrbelrte.api import EXmsgPredefinedID as X

MIN = X.MinUserDefinedID.value
BIG = 2 ** 70

# label, cluster -> accepted
CASES = {
    "both the lowest": (MIN, MIN, True),
    "label one below": (MIN - 1, MIN, False),
    "cluster one below": (MIN, MIN - 1, False),
    "both past 64 bits": (BIG, BIG, True),
    "at the 64-bit edge": (2 ** 63, 2 ** 63 - 1, True),
    "label far below": (-BIG, MIN, False),
    "cluster far below": (MIN, -BIG, False),
    "cluster at the lowest 64-bit value": (MIN, -2 ** 63, False),
    "label at the top of one digit": (2 ** 30 - 1, MIN, True),
    "label at the first of two digits": (2 ** 30, MIN, True),
    "label negative of one digit": (-1, MIN, False),
    "cluster negative at the top of one digit": (MIN, -(2 ** 30 - 1), False),
    "cluster zero": (MIN, 0, MIN <= 0),
}


@pytest.mark.parametrize("label,cluster,accepted", CASES.values(), ids=CASES.keys())
def test_label_and_cluster_ids_by_value(post, reports, label, cluster, accepted):
    uid = Send(RCV1, label, cluster)
    if accepted:
        [h] = post.handed
        assert uid == h.uid > 0 and (h.label, h.cluster) == (label, cluster)
        assert reports.codes() == []
    else:
        assert uid == 0 and post.handed == []
        assert reports.codes() == ["UE_00208"]


class Num(int):
    """An id of an integer class of its own, no enumeration."""


class Ids(enum.IntEnum):
    LOW = MIN - 1
    TOP = MIN + 3


# Clusters sent one after the other -> accepted: a member of an integer enumeration counts by
# its value, any other integer as it is, whichever class the send before it gave.
TURNS = [(X.DontCare, True), (Num(MIN - 1), False), (Ids.TOP, True), (Ids.LOW, False), (Num(MIN), True),
         (X.DontCare, True), (Ids.LOW, False)]


def test_cluster_ids_of_other_classes_in_turns(post, reports):
    codes = []
    for cluster, accepted in TURNS:
        before = len(post.handed)
        uid = Send(RCV1, MIN, cluster)
        assert (uid > 0) is accepted and len(post.handed) == before + accepted
        if not accepted:
            codes.append("UE_00208")
    assert reports.codes() == codes


# label, cluster, broadcast -> what the refusal's line says after the request's own text
WHY = {
    "the cluster as the int of DontCare": (MIN, int(X.DontCare), False,
                                           ["the cluster -3 is below", "predefined ids are the members of "
                                            "EXmsgPredefinedID, and -3 is the value of EXmsgPredefinedID.DontCare"]),
    "the label as a negative int of no member": (-7, MIN, False,
                                                 ["the label -7 is below", "predefined ids are the members"]),
    "the label zero": (0, MIN, False, ["the label 0 is below"]),
    "both refused": (-1, "c", False, ["the label -1 is below", "-1 is the value of EXmsgPredefinedID.MainTask",
                                      "the cluster 'c' is no id (a str)"]),
    "a predefined member other than DontCare": (X.MainTask, MIN, False,
                                                ["the label EXmsgPredefinedID.MainTask (-1) is below",
                                                 "only EXmsgPredefinedID.DontCare stands for a label"]),
    "a member of an application enumeration": (MIN, Ids.LOW, False, ["the cluster Ids.LOW (0) is below"]),
    "a broadcast with the don't-care label": (X.DontCare, MIN, True, ["a broadcast needs a label of its own"]),
    "a broadcast's cluster as the int of DontCare": (MIN, -3, True, ["the cluster -3 is below",
                                                                     "EXmsgPredefinedID.DontCare"]),
}


@pytest.mark.parametrize("label,cluster,bcast,said", WHY.values(), ids=WHY.keys())
def test_a_refused_id_is_named_with_its_reason(post, reports, label, cluster, bcast, said):
    assert (Broadcast(label, cluster) if bcast else Send(RCV1, label, cluster)) == 0
    [(_, _, code, line)] = reports.all()
    assert code == ("UE_00207" if bcast else "UE_00208")
    assert all(part in line for part in said), line
    # Only the ids refused are named: an accepted one gets no reason of its own.
    assert ("the label" in line) == any(p.startswith("the label") for p in said)
    assert ("the cluster " in line.split(";", 1)[1]) == any(p.startswith("the cluster") for p in said)

