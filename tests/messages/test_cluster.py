"""The message cluster record: construction and its refusals, membership, updates, text
form and clean-up."""

import pytest

from _raz.fwssys.fwmsg.msg.letterterms import _MessageCluster
from msgkit import CL, LB, MIN, text

A, B, C = MIN, MIN + 1, MIN + 2
ADD, REMOVE, ANY = LB.eLTmrMgrBackLogAddTimer, LB.eLTmrMgrBackLogRemoveTimer, LB.eLDontCare


@pytest.fixture
def made():
    clusters = []

    def make(*args, **kw):
        c = _MessageCluster(*args, **kw)
        clusters.append(c)
        return c

    yield make
    for c in clusters:
        c.CleanUp()


@pytest.mark.parametrize("cluster,labels,codes", [
    (MIN - 1, A, ["UE_00137", "VFE_00555"]),
    ([A], A, ["UE_00137", "VFE_00555"]),
    (A, None, ["VFE_00556"]),
    (A, [], ["VFE_00557"]),
    (A, [B, MIN - 1], ["UE_00138", "VFE_00558"]),
    (A, [B, ANY, C], ["VFE_00559"]),
    (A, ANY, ["VFE_00559"]),
    (A, (B, C), ["UE_00138", "VFE_00558"]),
])
def test_refused_constructions(made, reports, cluster, labels, codes):
    given = list(labels) if isinstance(labels, list) else labels
    c = made(cluster, labels)
    assert (c.isValid, c.clusterID, c.labels) == (False, None, None)
    assert reports.codes() == codes
    assert labels == given  # the caller's list is left as it was
    assert c.ToString() == "" and c._ToString() is None
    assert c.IsMember(B) is False and c.UpdateCluster(B) is False


def test_a_given_list_becomes_the_label_list_itself(made, reports):
    labels = [ADD, B, B]
    c = made(CL.eCDontCare, labels)
    assert c.isValid and c.clusterID is CL.eCDontCare and c.clusterName == "eCDontCare"
    assert c.labels is labels and labels == [ADD, B, B]  # repeated entries kept
    assert c.UpdateCluster(C) and labels == [ADD, B, B, C]
    assert c._MessageCluster__al is labels and c._MessageCluster__c is CL.eCDontCare
    c.CleanUp()
    assert labels == [] and (c.isValid, c.clusterID, c.labels) == (False, None, None)
    assert c.IsMember(B) is False and c.UpdateCluster(B) is False and c.ToString() == ""
    c.CleanUp()
    assert reports.all() == []


def test_one_label_gets_a_new_list(made):
    c = made(A, B)
    assert c.labels == [B] and c.clusterName == str(A)


@pytest.mark.parametrize("update,answer,after", [
    (B, True, [B, ADD]),  # already in: nothing added
    (C, True, [B, ADD, C]),
    ([C, REMOVE], True, [B, ADD, C, REMOVE]),
    ([C, ANY, REMOVE], False, [B, ADD, C]),  # labels before the don't-care entry stay
    (ANY, False, [B, ADD]),
    ([], False, [B, ADD]),
    (MIN - 1, False, [B, ADD]),
])
def test_update(made, update, answer, after):
    c = made(A, [B, ADD])
    assert c.UpdateCluster(update) is answer and c.labels == after


@pytest.mark.parametrize("query,answer", [
    (B, True), (ADD, True), ([ADD, B], True), ([B, C], False), (C, False), (ANY, False), ([], False),
    (MIN - 1, False),
])
def test_membership(made, query, answer):
    assert made(A, [B, ADD]).IsMember(query) is answer


def test_text_form(made):
    c = made(CL.eCFrameworkActivity, [ADD, B])
    assert c.ToString() == text("eMessageCluster_ToString_01", "_MessageCluster", "eCFrameworkActivity",
                                f"[<_EMessageLabel.eLTmrMgrBackLogAddTimer: -401>, {B}]")
