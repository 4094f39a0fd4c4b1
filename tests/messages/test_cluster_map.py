"""The process-wide cluster table: queries before and after clusters are defined, updates
and their refusals, de-injection, and the table's own lock under concurrent updates."""

import enum
import threading

import pytest

from _raz.fwssys.assys import corecommons
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd as D
from msgkit import CL, LB, MIN, text
from threadkit import Worker

A, B, C, X = MIN, MIN + 1, MIN + 2, MIN + 3  # user-defined cluster and label ids
ERR = "_LogErrorEC"


class Other(enum.IntEnum):
    a = A


def logged(reports):
    return [(r[2], r[3]) for r in reports.all()]


def undefined(c):
    return ("UE_00123", text("eLogMsg_MsgClusterMap_TID_001", c))


# ---- queries ------------------------------------------------------------------------------

def test_queries_without_a_table(cluster_map, reports):
    M = cluster_map
    assert M._MsgClusterMap__dictMsgClusters is None
    assert M.IsDefinedCluster(A) is False and logged(reports) == [undefined(str(A))]
    reports.clear()
    assert M.IsDefinedCluster(A, bIgnoreUndefined_=True) is False and M.IsClusterMember(A, B) is False
    assert M.GetAllClusters(B) is None and reports.all() == []
    assert M.IsClusterMember(A, B, bReportError_=True) is False and M.GetCluster(A) is None
    assert logged(reports) == [undefined(str(A))] * 2


@pytest.mark.parametrize("query", [
    lambda M: M.IsDefinedCluster(MIN - 1),
    lambda M: M.IsClusterMember(MIN - 1, B, bReportError_=True),
    lambda M: M.GetCluster(MIN - 1),
])
def test_an_invalid_cluster_id_is_reported_by_its_check_only(cluster_map, reports, query):
    cluster_map.UpdateCluster(A, B)
    reports.clear()
    assert not query(cluster_map) and reports.codes() == ["UE_00137"]


def test_defined_clusters(cluster_map, reports):
    M = cluster_map
    a = M.UpdateCluster(A, B)
    assert a.isValid and a.clusterID == A and a.labels == [B]
    assert M.UpdateCluster(Other.a, B) is a and a.labels == [B]  # the same cluster, unchanged
    assert M.UpdateCluster(A, C) is a and a.labels == [B, C]
    c = M.UpdateCluster(C, [B, X], bAllowAsListOfLabels_=True)
    assert M._MsgClusterMap__dictMsgClusters == {A: a, C: c}
    assert M.GetCluster(A) is M.GetCluster(Other.a) is a and M.IsDefinedCluster(C)
    assert M.GetAllClusters(B) == [a, c] and M.GetAllClusters([B, X], bAllowAsListOfLabels_=True) == [c]
    assert M.GetAllClusters(A) is None and reports.all() == []
    with pytest.raises(AttributeError):
        M._MsgClusterMap__dictMsgClusters = {}


# (cluster, labels, list flag, answer, reports)
MEMBERS = [
    (A, B, False, True, []),
    (A, X, False, False, []),
    (A, [B, C], True, True, []),
    (A, [B, X], True, False, []),
    (A, [B, C], False, False, ["UE_00138"]),
    (X, B, False, False, []),
]


@pytest.mark.parametrize("report", [False, True])
@pytest.mark.parametrize("cluster,labels,as_list,answer,codes", MEMBERS)
def test_membership(cluster_map, reports, cluster, labels, as_list, answer, codes, report):
    cluster_map.UpdateCluster(A, [B, C], bAllowAsListOfLabels_=True)
    reports.clear()
    assert cluster_map.IsClusterMember(cluster, labels, bAllowAsListOfLabels_=as_list, bReportError_=report) is answer
    if report and cluster == X:
        codes = ["UE_00123"]
    elif report and not answer and not codes:
        codes = ["UE_00125"]
    assert reports.codes() == codes
    if "UE_00125" in codes:
        assert reports.all()[0][3] == text("eLogMsg_MsgClusterMap_TID_005", str(labels), str(cluster))


# ---- updates ------------------------------------------------------------------------------

# (cluster, labels, keywords, code and text of the report)
REFUSED = [
    (CL.eCDontCare, B, {}, ("UE_00127", text("eLogMsg_MsgClusterMap_TID_003"))),
    (A, [B, LB.eLDontCare], {"bAllowAsListOfLabels_": True},
     ("UE_00129", text("eLogMsg_MsgClusterMap_TID_004", str(A)))),
    (A, LB.eLDontCare, {}, ("UE_00130", text("eLogMsg_MsgClusterMap_TID_004", str(A)))),
    (A, [B], {}, ("UE_00138", None)),
    (A, [], {"bAllowAsListOfLabels_": True}, ("UE_00138", None)),
    (MIN - 1, B, {}, ("UE_00137", None)),
]


@pytest.mark.parametrize("ignore", [False, True])
@pytest.mark.parametrize("cluster,labels,kw,report", REFUSED)
def test_refused_updates_store_nothing(cluster_map, reports, cluster, labels, kw, report, ignore):
    assert cluster_map.UpdateCluster(cluster, labels, bIgnoreDontCare_=ignore, **kw) is None
    assert cluster_map._MsgClusterMap__dictMsgClusters is None
    code, message = report
    silenced = ignore and code in ("UE_00127", "UE_00129", "UE_00130")
    assert reports.codes() == ([] if silenced else [code])
    if message and not silenced:
        assert reports.all()[0][1:] == (ERR, code, message)


def test_an_existing_cluster_that_refuses_labels(cluster_map, reports):
    a = cluster_map.UpdateCluster(A, B)
    a.CleanUp()  # cleaned up behind the table's back
    assert cluster_map.UpdateCluster(A, C) is None
    assert reports.all()[-1][1:] == (ERR, "UE_00131", text("eLogMsg_MsgClusterMap_TID_002", str(A), str(C)))


def test_the_table_never_shares_a_callers_list(cluster_map):
    labels = [B, C]
    a = cluster_map.UpdateCluster(A, labels, bAllowAsListOfLabels_=True)
    assert a.labels == labels and a.labels is not labels
    cluster_map.UpdateCluster(A, X)
    cluster_map._DepInjection(D.eDeInject)
    assert labels == [B, C]


def test_injection_commands(cluster_map, reports, monkeypatch):
    M = cluster_map
    a = M.UpdateCluster(A, B)
    for cmd in (D.eDontCare, D.eInject, D.eReInject, D.eFinalize):
        assert M._DepInjection(cmd) is None
    monkeypatch.setattr(corecommons, "_IsSubsysMsgDisabled", lambda: True)
    M._DepInjection(D.eDeInject)
    assert M.GetCluster(A) is a and a.isValid  # messaging off: the table stays
    monkeypatch.undo()
    M._DepInjection(D.eDeInject)
    assert not a.isValid and M._MsgClusterMap__dictMsgClusters is None and M.GetAllClusters(B) is None
    M._DepInjection(D.eDeInject)  # no table: nothing to do
    assert M.UpdateCluster(A, B) is not a  # a new table
    assert reports.all() == []
    with pytest.raises(TypeError):
        M._DepInjection(D.eDeInject, True)


# ---- concurrent updates -------------------------------------------------------------------

@pytest.mark.parametrize("attempt", range(10))
def test_concurrent_updates_of_one_cluster_lose_no_label(cluster_map, fast_switching, attempt):
    """Threads that define one cluster and add labels to it at once: one cluster, every
    label in it once."""
    n, threads = 60, 4
    go = threading.Barrier(threads, timeout=10)

    def add(first):
        go.wait()
        return [cluster_map.UpdateCluster(A, first + i) for i in range(0, n, threads)]

    workers = [Worker(add, A + k) for k in range(threads)]
    results = [w.join() for w in workers]
    stored = cluster_map.GetCluster(A)
    assert all(c is stored for r in results for c in r)
    assert sorted(stored.labels) == list(range(A, A + n))
