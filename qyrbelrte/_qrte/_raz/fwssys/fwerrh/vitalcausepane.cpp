#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/vitalcausepane.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace {
using K = _ECoreWordingKey;

py::object Borrow(py::handle h) { return py::reinterpret_borrow<py::object>(h ? h : py::handle(Py_None)); }

// A code the text form shows as it is: an integer (no truth value) other than the anonymous one.
bool ShownCode(py::handle c) {
  if (!PyLong_Check(c.ptr()) || PyBool_Check(c.ptr())) return false;
  return !c.equal(py::int_(_LogErrorCode::_GetAnonymousErrorCode()));
}

py::str Fill(K id, std::vector<py::object> args) { return _CoreWordingVault::FormatTextPy(id, args); }
}  // namespace

_VitalCausePane::_VitalCausePane(const Args& a) {
  // The view keeps its own clone; the fatal error given stays its caller's.
  c_.exchange(a.ferr && !a.ferr.is_none() ? a.ferr.attr("Clone")() : py::none());
  n_.exchange(Borrow(a.thrdName));
  bF_.exchange(Borrow(a.bFFE));
  bR_.exchange(Borrow(a.bRTT));
  id_.exchange(Borrow(a.thrdID));
  cid_.exchange(Borrow(a.cid));
}

bool _VitalCausePane::isReportedByCoreJob() const {
  py::object r = bR_.get();
  return !r.is_none() && pyx::Truth(r);
}

bool _VitalCausePane::isReportedByCoreWorker() const {
  py::object r = bR_.get();
  return !r.is_none() && !pyx::Truth(r);
}

bool _VitalCausePane::_isFFE() const {
  py::object f = bF_.get();
  return !f.is_none() && pyx::Truth(f);
}

py::object _VitalCausePane::FromClone(const char* attr_) const {
  py::object c = c_.get();
  return c.is_none() ? c : c.attr(attr_);
}

py::object _VitalCausePane::errorCode() const {
  py::object ec = FromClone("errorCode");
  if (ec.is_none()) return ec;
  if (PyLong_Check(ec.ptr()) && ec.equal(py::int_(_LogErrorCode::_GetAnonymousErrorCode()))) return py::none();
  return ec;
}

py::object _VitalCausePane::_ToString(bool bVerbose_) const {
  if (_isInvalid()) return py::none();
  py::object uid = dtaskUID(), name = dtaskName();
  py::object tid = uid.is_none() ? hostThreadID() : uid;
  py::object tname = name.is_none() ? hostThreadName() : name;
  py::object code = errorCode();
  if (!ShownCode(code)) code = py::str(_CommonDefines::_CHAR_SIGN_DASH);
  py::object cid = cid_.get();
  py::object comp = py::hasattr(cid, "compactName") ? cid.attr("compactName") : cid;
  py::str head = Fill(K::eVitalCausePane_ToString_01, {uid, comp, code, Fill(K::eMisc_Shared_FmtStr_011, {tname, tid})});
  py::object c = c_.get();
  py::str tail = bVerbose_ ? Fill(K::eMisc_Shared_FmtStr_012, {c}) : Fill(K::eMisc_Shared_FmtStr_016, {c.attr("shortMessage")});
  return py::str(head + tail);
}

void _VitalCausePane::_UpdateTaskInfo(py::handle bRTT_, py::handle atsk_) {
  if (_isInvalid()) return;
  bR_.exchange(Borrow(bRTT_));
  if (!atsk_ || atsk_.is_none()) return;
  c_.get().attr("_Adapt")(py::arg("taskName_") = atsk_.attr("dtaskName"), py::arg("taskID_") = atsk_.attr("dtaskUID"));
}

py::object _VitalCausePane::Field(size_t k_) const {
  const pyx::AnyThreadRef* f[] = {&cid_, &c_, &bF_, &bR_, &id_, &n_};
  return f[k_]->get();
}

void _VitalCausePane::CleanUp() {
  py::object c = c_.get();
  if (c.is_none()) return;
  c.attr("CleanUp")();
  for (auto* f : {&c_, &n_, &bF_, &bR_, &id_, &cid_}) f->reset();
}

}  // namespace qyr
