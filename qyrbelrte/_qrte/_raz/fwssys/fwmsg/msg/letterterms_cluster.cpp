/*
 * Builds, queries, extends, prints and empties a message cluster, whose state is one cluster id
 * and one Python list of label ids. The constructor checks all its input before it stores
 * anything, so a stored cluster id marks a usable cluster, and the later calls test the fields
 * before they touch the list. Membership tests and updates work on the same list object that
 * `labels()` hands out.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"

namespace qyr {

namespace {

// An id that is no member of the label enumeration gives an empty optional, which compares
// unequal: the answer is then false, not an error.
bool IsDontCareLabel(py::handle lbl_) {
  return pyx::EnumMemberOf<_EMessageLabel>(lbl_) == _EMessageLabel::eLDontCare;
}


// An entry of the label list in the cluster's text: a member as "<Class.name: value>", a
// plain id as its digits.
std::string EntryText(py::handle v_) {
  static pyx::OnceObject enumBase;
  py::handle e = enumBase.Get([] { return pyx::ImportAttr("enum", "Enum"); });
  // For example, the label member of value -401 becomes "<_EMessageLabel.eLTmrMgrBackLogAddTimer:
  // -401>", a plain 7 becomes "7".
  if (!pyx::IsInstance(v_, e)) return msgids::NumberText(v_);
  return "<" + pyx::Str(py::type::of(v_).attr("__name__")) + "." + _SubsysMsgUtil::StringizeID(v_) + ": " +
         msgids::NumberText(v_.attr("value")) + ">";
}

}  // namespace

_MessageCluster::_MessageCluster(py::handle clrID_, py::handle lblID_) {
  if (!_SubsysMsgUtil::IsValidClusterID(clrID_)) {
    report::Fatal(_EFwErrorCode::VFE_00555);
    return;
  }
  if (!lblID_ || lblID_.is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00556);
    return;
  }
  py::list labels;
  if (PyList_Check(lblID_.ptr())) {
    if (PyList_GET_SIZE(lblID_.ptr()) == 0) {
      report::Fatal(_EFwErrorCode::VFE_00557);
      return;
    }
    labels = py::reinterpret_borrow<py::list>(lblID_);  // the given list itself becomes the label list
  } else {
    labels.append(lblID_);
  }
  // Equal labels in a given list are all kept here; only `UpdateCluster` skips a label already
  // present.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(labels.ptr()); ++i) {
    py::object lbl = labels[i];
    if (!_SubsysMsgUtil::IsValidLabelID(lbl, true, clrID_)) {
      report::Fatal(_EFwErrorCode::VFE_00558);
      return;
    }
    if (IsDontCareLabel(lbl)) {
      report::Fatal(_EFwErrorCode::VFE_00559);
      return;
    }
  }
  // Reached only when every label passed: a return further up must leave the cluster id none, as
  // `isValid` looks at nothing else.
  f_.Set(kCluster, py::reinterpret_borrow<py::object>(clrID_));
  f_.Set(kLabels, labels);
}

bool _MessageCluster::IsMember(py::handle lblID_) const {
  if (!isValid()) return false;
  if (!_SubsysMsgUtil::IsValidLabelID(lblID_, true, clusterID())) return false;
  py::object mine = labels();
  if (!PyList_Check(lblID_.ptr())) return pyx::SeqContains(mine, lblID_);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lblID_.ptr()); ++i) {
    py::object lbl = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(lblID_.ptr(), i));
    if (!pyx::SeqContains(mine, lbl)) return false;
  }
  return true;
}

// True means that the labels are in the list afterwards, whether added now or present before. The
// append changes the stored list itself, so no field is set again.
bool _MessageCluster::UpdateCluster(py::handle lblID_) {
  if (!isValid()) return false;
  if (!_SubsysMsgUtil::IsValidLabelID(lblID_, true, clusterID())) return false;
  py::object mine = labels();
  auto add = [&](py::handle lbl) {
    if (IsDontCareLabel(lbl)) return false;
    if (!pyx::SeqContains(mine, lbl) && PyList_Append(mine.ptr(), lbl.ptr()) < 0) throw py::error_already_set();
    return true;
  };
  if (!PyList_Check(lblID_.ptr())) return add(lblID_);
  // Labels appended before a don't-care entry stay in the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lblID_.ptr()); ++i) {
    // Each entry is looked up in the grown list, so a new label given twice is appended once.
    py::object lbl = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(lblID_.ptr(), i));
    if (!add(lbl)) return false;
  }
  return true;
}

py::object _MessageCluster::ToText() const {
  py::object c = clusterID();
  if (c.is_none()) return py::none();
  py::object mine = labels();
  std::string list = "[";
  for (Py_ssize_t i = 0; !mine.is_none() && i < PyList_GET_SIZE(mine.ptr()); ++i) {
    if (i) list += ", ";
    list += EntryText(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(mine.ptr(), i)));
  }
  list += "]";
  return py::str(_CoreWordingVault::FormatText(_ECoreWordingKey::eMessageCluster_ToString_01,
                                               {ClassNameOf(*this), clusterName(), list}));
}

std::string _MessageCluster::_ToString() {
  py::object t = ToText();
  // A C++ string cannot be none, so an invalid cluster gives an empty one.
  return t.is_none() ? std::string() : t.cast<std::string>();
}

void _MessageCluster::_CleanUp() {
  // The label list is emptied in place: a list given to the constructor with it.
  py::object mine = labels();
  // A null replacement deletes the slice, and the end index is clipped to the list's length. A
  // second clean-up finds none and skips this.
  if (!mine.is_none() && PyList_SetSlice(mine.ptr(), 0, PY_SSIZE_T_MAX, nullptr) < 0) throw py::error_already_set();
  f_.Set(kCluster, py::none());
  f_.Set(kLabels, py::none());
}

}  // namespace qyr
