/*
 * Stores a cloned fatal error together with who reported it, and answers later questions from
 * those references. The clone decides validity: while it is none, the error queries and text forms
 * give none and a task update does nothing. An update replaces the reporter flag and hands the
 * task's name and ID to the clone; cleanup ends the clone and clears the fields.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/vitalcausepane.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/rosterport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalitem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher_entry.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {
using K = _ECoreWordingKey;


// A code the text form shows as it is: an integer (no truth value) other than the anonymous one.
bool ShownCode(py::handle c) {
  // Python's bool is a subclass of int, so without the second test True would be shown as a code.
  if (!PyLong_Check(c.ptr()) || PyBool_Check(c.ptr())) return false;
  return !c.equal(py::int_(_LogErrorCode::_GetAnonymousErrorCode()));
}

}  // namespace

_VitalCausePane::_VitalCausePane(const Args& a) {
  // The view keeps its own clone; the fatal error given stays its caller's.
  f_.Set(kC, a.ferr && !a.ferr.is_none() ? errentry::Clone(a.ferr) : py::none());
  f_.Set(kN, pyx::BorrowOrNone(a.thrdName));
  f_.Set(kBF, pyx::BorrowOrNone(a.bFFE));
  f_.Set(kBR, pyx::BorrowOrNone(a.bRTT));
  f_.Set(kId, pyx::BorrowOrNone(a.thrdID));
  f_.Set(kCid, pyx::BorrowOrNone(a.cid));
}

// The reporter field has three states: none for a host thread, true for a job and false for a
// worker, so exactly one of the three reporter queries holds.
bool _VitalCausePane::isReportedByCoreJob() const {
  py::object r = f_.Get(kBR);
  return !r.is_none() && pyx::Truth(r);
}

bool _VitalCausePane::isReportedByCoreWorker() const {
  py::object r = f_.Get(kBR);
  return !r.is_none() && !pyx::Truth(r);
}

bool _VitalCausePane::_isFFE() const {
  py::object f = f_.Get(kBF);
  return !f.is_none() && pyx::Truth(f);
}

py::object _VitalCausePane::FromClone(const char* attr_) const {
  py::object c = f_.Get(kC);
  return c.is_none() ? c : errentry::Get(c, attr_);
}

py::object _VitalCausePane::errorCode() const {
  py::object ec = FromClone("errorCode");
  if (ec.is_none()) return ec;
  if (PyLong_Check(ec.ptr()) && ec.equal(py::int_(_LogErrorCode::_GetAnonymousErrorCode()))) return py::none();
  return ec;
}

// The task's ID and name fall back to the host thread's separately: a task with an ID but no name
// shows its own ID beside the thread's name.
py::object _VitalCausePane::_ToString(bool bVerbose_) const {
  if (_isInvalid()) return py::none();
  py::object uid = dtaskUID(), name = dtaskName();
  py::object tid = uid.is_none() ? hostThreadID() : uid;
  py::object tname = name.is_none() ? hostThreadName() : name;
  py::object code = errorCode();
  if (!ShownCode(code)) code = py::str(_CommonDefines::_CHAR_SIGN_DASH);
  py::object cid = f_.Get(kCid);
  py::object comp = pyx::Attr(cid, "compactName", pyx::orValue(cid));
  py::str head = _CoreWordingVault::FormatTextPy(K::eVitalCausePane_ToString_01, {uid, comp, code, _CoreWordingVault::FormatTextPy(K::eMisc_Shared_FmtStr_011, {tname, tid})});
  py::object c = f_.Get(kC);
  py::str tail = bVerbose_ ? _CoreWordingVault::FormatTextPy(K::eMisc_Shared_FmtStr_012, {c}) : _CoreWordingVault::FormatTextPy(K::eMisc_Shared_FmtStr_016, {errentry::Get(c, "shortMessage")});
  return py::str(head + tail);
}

void _VitalCausePane::_UpdateTaskInfo(py::handle bRTT_, py::handle atsk_) {
  if (_isInvalid()) return;
  f_.Set(kBR, pyx::BorrowOrNone(bRTT_));
  if (!atsk_ || atsk_.is_none()) return;
  // The runtime's task in C++ unless its class replaces the member, any other by name.
  // (asked through the task manager's port).
  py::object taskName = rosterport::TaskName(atsk_);
  py::object taskID = rosterport::TaskUID(atsk_);
  // The cause's entry: in C++ unless its class replaces `_Adapt`.
  static const pyx::Hop<_JournalItem> adapt("_Adapt");
  // This reference keeps the entry alive while the raw pointer taken from it is in use, even if
  // Python code run meanwhile clears the view.
  py::object entry = f_.Get(kC), none = py::none();
  _JournalItem* e = adapt.Native(entry);
  py::object fn = e ? py::object() : pyx::Attr(entry, adapt.name());
  // A null object, unlike none, means the port gave no answer; only then is the attribute read by
  // name.
  if (!taskName) taskName = pyx::Attr(atsk_, "dtaskName");
  if (!taskID) taskID = pyx::Attr(atsk_, "dtaskUID");
  if (e) e->_Adapt(none, none, none, none, none, taskName, taskID);
  else fn(py::arg("taskName_") = taskName, py::arg("taskID_") = taskID);
}

// The local reference holds the clone through its cleanup. A second call finds no clone and
// returns, as does a call on a view built without an error, whose other fields then stay.
void _VitalCausePane::CleanUp() {
  py::object c = f_.Get(kC);
  if (c.is_none()) return;
  errentry::CleanUp(c);
  f_.Clear();
}

}  // namespace qyr
