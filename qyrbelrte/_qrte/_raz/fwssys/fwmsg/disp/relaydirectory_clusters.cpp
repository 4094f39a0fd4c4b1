#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr {

namespace {

using namespace shortnames;
using relaydir::Borrow;

// The table (none, or a dict from cluster id to `_MessageCluster`, in insertion order)
// and its lock, for the life of the process. Under the lock the table is read and
// changed with the GIL held; the lock is recursive, as the updates ask the queries.
struct ClusterTable {
  _RecursiveLockNoGil lock;
  pyx::AnyThreadRef map;
};

ClusterTable& TheClusterTable() {
  static ClusterTable* t = new ClusterTable();  // never destroyed: threads may still ask at exit
  return *t;
}

using Hold = std::lock_guard<_RecursiveLockNoGil>;

// The stored cluster of the id, or none. Holds the lock.
py::object Lookup(py::handle clrID_) {
  py::object map = TheClusterTable().map.get();
  if (map.is_none()) return py::none();
  PyObject* c = PyDict_GetItemWithError(map.ptr(), clrID_.ptr());
  if (!c) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  return Borrow(c);
}

_MessageCluster* ClusterOf(py::handle obj_) { return dynamic_cast<_MessageCluster*>(_AOCommon::AsRoot(obj_)); }

bool GivenListHas(py::handle list_, py::handle v_) {
  if (list_.is_none()) return false;
  const int r = PySequence_Contains(list_.ptr(), v_.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// The label argument as a list of labels: the list itself, or a new list of the one label.
py::list LabelList(py::handle lblID_) {
  if (PyList_Check(lblID_.ptr())) return py::reinterpret_borrow<py::list>(lblID_);
  py::list l;
  l.append(lblID_);
  return l;
}

// Every label of `labels_` is among the cluster's labels (tested in order, the first
// missing one ending the test).
bool HoldsAll(py::handle cluster_, const py::list& labels_) {
  const _MessageCluster* c = ClusterOf(cluster_);
  py::object mine = c ? c->labels() : py::none();
  for (py::handle l : labels_) {
    if (!GivenListHas(mine, l)) return false;
  }
  return true;
}

std::string IdText(py::handle id_) { return _SubsysMsgUtil::StringizeID(id_); }

bool LabelIsDontCare(py::handle lbl_) {
  return pyx::EnumMemberOf<_EMessageLabel>(lbl_) == _EMessageLabel::eLDontCare;
}

}  // namespace

// ---- queries ------------------------------------------------------------------------------

bool _MsgClusterMap::IsDefinedCluster(py::handle clrID_, bool bIgnoreUndefined_) {
  if (!_SubsysMsgUtil::IsValidClusterID(clrID_)) return false;
  {
    Hold hold(TheClusterTable().lock);
    if (!Lookup(clrID_).is_none()) return true;
  }
  if (!bIgnoreUndefined_) {
    journalface::_LogErrorEC(EC::UE_00123,
                             _CoreWordingVault::FormatText(K::eLogMsg_MsgClusterMap_TID_001, {IdText(clrID_)}));
  }
  return false;
}

bool _MsgClusterMap::IsClusterMember(py::handle clrID_, py::handle lblID_, bool bAllowAsListOfLabels_,
                                     bool bReportError_) {
  // One look at the table: the cluster found defined is the one whose labels are read.
  Hold hold(TheClusterTable().lock);
  if (!IsDefinedCluster(clrID_, !bReportError_)) return false;
  if (!_SubsysMsgUtil::IsValidLabelID(lblID_, bAllowAsListOfLabels_, clrID_)) return false;
  if (HoldsAll(Lookup(clrID_), LabelList(lblID_))) return true;
  if (bReportError_) {
    journalface::_LogErrorEC(EC::UE_00125, _CoreWordingVault::FormatText(K::eLogMsg_MsgClusterMap_TID_005,
                                                                           {IdText(lblID_), IdText(clrID_)}));
  }
  return false;
}

py::object _MsgClusterMap::GetCluster(py::handle clrID_) {
  Hold hold(TheClusterTable().lock);
  if (!IsDefinedCluster(clrID_)) return py::none();
  return Lookup(clrID_);
}

py::object _MsgClusterMap::GetAllClusters(py::handle lblID_, bool bAllowAsListOfLabels_) {
  if (!_SubsysMsgUtil::IsValidLabelID(lblID_, bAllowAsListOfLabels_)) return py::none();
  Hold hold(TheClusterTable().lock);
  py::object map = TheClusterTable().map.get();
  if (map.is_none()) return py::none();
  const py::list wanted = LabelList(lblID_);
  py::list found;
  // A copy of the entries: the membership tests may run Python.
  for (py::handle cluster : py::reinterpret_steal<py::list>(PyDict_Values(map.ptr()))) {
    if (HoldsAll(cluster, wanted)) found.append(cluster);
  }
  if (found.empty()) return py::none();
  return found;
}

_RecursiveLockNoGil& _MsgClusterMap::TableLock() { return TheClusterTable().lock; }

py::object _MsgClusterMap::TableCopy() {
  Hold hold(TheClusterTable().lock);
  py::object map = TheClusterTable().map.get();
  if (map.is_none()) return py::none();
  return py::dict(map);
}

// ---- updates ------------------------------------------------------------------------------

py::object _MsgClusterMap::UpdateCluster(py::handle clrID_, py::handle lblID_, bool bAllowAsListOfLabels_,
                                         bool bIgnoreDontCare_) {
  auto refuse = [&](EC code_, const std::string& text_) -> py::object {
    if (!bIgnoreDontCare_) journalface::_LogErrorEC(code_, text_);
    return py::none();
  };
  if (!_SubsysMsgUtil::IsValidClusterID(clrID_)) return py::none();
  if (pyx::EnumMemberOf<_EMessageCluster>(clrID_) == _EMessageCluster::eCDontCare)
    return refuse(EC::UE_00127, _CoreWordingVault::GetText(K::eLogMsg_MsgClusterMap_TID_003));
  if (!_SubsysMsgUtil::IsValidLabelID(lblID_, bAllowAsListOfLabels_, clrID_)) return py::none();
  const bool isList = PyList_Check(lblID_.ptr());
  for (py::handle l : LabelList(lblID_)) {
    if (LabelIsDontCare(l)) {
      return refuse(isList ? EC::UE_00129 : EC::UE_00130,
                    _CoreWordingVault::FormatText(K::eLogMsg_MsgClusterMap_TID_004, {IdText(clrID_)}));
    }
  }

  // The check and the addition in one hold of the lock.
  Hold hold(TheClusterTable().lock);
  if (IsDefinedCluster(clrID_, true)) {
    py::object stored = GetCluster(clrID_);
    _MessageCluster* c = ClusterOf(stored);
    if (c && (c->IsMember(lblID_) || c->UpdateCluster(lblID_))) return stored;
    journalface::_LogErrorEC(EC::UE_00131, _CoreWordingVault::FormatText(K::eLogMsg_MsgClusterMap_TID_002,
                                                                           {IdText(clrID_), pyx::Str(lblID_)}));
    return py::none();
  }
  py::object labels = Borrow(lblID_);
  if (isList) labels = py::reinterpret_steal<py::object>(PySequence_List(lblID_.ptr()));
  auto made = std::make_shared<_MessageCluster>(clrID_, labels);
  if (!made->isValid()) {
    made->CleanUp();
    return py::none();
  }
  py::object cluster = py::cast(made);
  py::object map = TheClusterTable().map.get();
  if (map.is_none()) {
    map = py::dict();
    TheClusterTable().map.exchange(map);
  }
  if (PyDict_SetItem(map.ptr(), made->clusterID().ptr(), cluster.ptr()) < 0) throw py::error_already_set();
  return cluster;
}

void _MsgClusterMap::_DepInjection(_EDepInjCmd dinjCmd_) {
  if (!depinj::IsDeInject(dinjCmd_)) return;
  if (msgids::FeatureSwitch("_IsSubsysMsgDisabled")) return;
  Hold hold(TheClusterTable().lock);
  py::object map = TheClusterTable().map.get();
  if (map.is_none()) return;
  for (py::handle cluster : py::reinterpret_steal<py::list>(PyDict_Values(map.ptr()))) {
    if (_AORoot* c = _AOCommon::AsRoot(cluster)) c->CleanUp();
  }
  PyDict_Clear(map.ptr());
  TheClusterTable().map.reset();
}

}  // namespace qyr
