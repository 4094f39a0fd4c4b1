#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"

namespace qyr {

namespace {

constexpr const char* kJobKit = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit";

void Report(_EFwErrorCode c) { plainjournalface::_LogOEC(true, c); }

_AbsRunnable& Part(py::handle self_) { return self_.cast<_AbsRunnable&>(); }

}  // namespace

_AbsRunnable::_AbsRunnable(py::handle rblType_, py::handle ruzarConn_, py::handle, py::handle, py::handle,
                           bool doSkipSetup_) {
  if (doSkipSetup_) return;
  py::object kindCls = pyx::ImportAttr(kJobKit, "_ERblType");
  py::object kind = rblType_.is_none() ? py::object(kindCls.attr("eUserRbl")) : py::reinterpret_borrow<py::object>(rblType_);
  if (!pyx::IsInstance(kind, kindCls)) {
    Report(_EFwErrorCode::VFE_00091);
    return;
  }
  utc_.exchange(py::reinterpret_borrow<py::object>(ruzarConn_));
  t_.exchange(kind);
}

py::object _AbsRunnable::_utAgent() const {
  py::object conn = utc_.get();
  if (conn.is_none()) return conn;
  return conn.attr("_utAgent");
}

bool _AbsRunnable::ProvidesCallback(py::handle self_, const char* name_) {
  if (Part(self_)._isInvalid()) return false;
  py::object cb = py::getattr(py::type::handle_of(self_), name_, py::none());
  return PyCallable_Check(cb.ptr()) == 1;
}

bool _AbsRunnable::IsProvidingInternalQueue(py::handle self_) {
  return ProvidesCallback(self_, "_ProcessInternalQueue") || ProvidesCallback(self_, "_ProcessInternalMsg");
}

bool _AbsRunnable::IsProvidingExternalQueue(py::handle self_) {
  return ProvidesCallback(self_, "_ProcessExternalQueue") || ProvidesCallback(self_, "_ProcessExternalMsg");
}

bool _AbsRunnable::IsProvidingAutoManagedExternalQueue(py::handle self_) {
  return ProvidesCallback(self_, "_ProcessExternalMsg");
}

bool _AbsRunnable::IsProvidingRunExecutable(py::handle self_) { return ProvidesCallback(self_, "_RunExecutable"); }

void _AbsRunnable::_RblSetTaskProfile(py::handle self_, py::handle fwtPrf_) {
  _AbsRunnable& r = Part(self_);
  if (fwtPrf_.is_none()) {
    r.iq_.reset();
    r.xq_.reset();
    r.tp_.reset();
    return;
  }
  if (!pyx::Truth(fwtPrf_.attr("isValid"))) {
    Report(_EFwErrorCode::VFE_00106);
    return;
  }
  if (!r.tp_.get().is_none()) {
    Report(_EFwErrorCode::VFE_00107);
    return;
  }
  // Read through Python: a subclass may answer the queries itself.
  py::object iq = fwtPrf_.attr("internalQueue"), xq = fwtPrf_.attr("externalQueue");
  if (iq.is_none() == pyx::Truth(self_.attr("_isProvidingInternalQueue")) ||
      xq.is_none() == pyx::Truth(self_.attr("_isProvidingExternalQueue"))) {
    Report(_EFwErrorCode::VFE_00109);
    return;
  }
  r.iq_.exchange(iq);
  r.xq_.exchange(xq);
  r.tp_.exchange(py::reinterpret_borrow<py::object>(fwtPrf_));
}

void _AbsRunnable::_CleanUp() {
  // The queues belong to the profile; the runnable only lets go of them.
  iq_.reset();
  xq_.reset();
  tp_.reset();
  utc_.reset();
  t_.reset();
}

}  // namespace qyr
