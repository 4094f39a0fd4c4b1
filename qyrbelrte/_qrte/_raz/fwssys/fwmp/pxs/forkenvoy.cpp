#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkenvoy.hpp"

#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkterms.hpp"

namespace qyr {

namespace {
bool Flag(py::handle obj_, const char* name_) {
  return !obj_.is_none() && pyx::Truth(py::getattr(obj_, name_, py::bool_(false)));
}
}  // namespace

void _XProcessAgent::ConstructAgent(py::handle self_, py::handle target_, py::handle aliasn_, py::handle pname_,
                                    py::handle maxSDSize_) {
  valid_ = true;
  py::object conn = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmp.pxs.forklink", "_ForkLink")(
      self_, target_, aliasn_, pname_, maxSDSize_);
  if (pyx::Truth(conn.attr("isValid"))) f_.Set(kXpc, std::move(conn));
}

bool _XProcessAgent::_isAttachedToFW() {
  if (!valid_) return false;
  std::lock_guard<_RecursiveLockNoGil> g(l_);
  return !f_.IsNone(kXpc);
}

py::object _XProcessAgent::UpdateTermState() {
  py::object tst = f_.Get(kTst);
  if (!tst.is_none()) return tst;
  py::object conn = f_.Get(kXpc);
  if (conn.is_none()) return py::none();
  py::object st = conn.attr("_GetPState")();
  if (Flag(st, "isPTerminated")) f_.Set(kTst, st);
  return st;
}

bool _XProcessAgent::StateFlag(const char* name_) {
  if (!valid_) return false;
  std::lock_guard<_RecursiveLockNoGil> g(l_);
  return Flag(UpdateTermState(), name_);
}

void _XProcessAgent::_DetachFromFW() {
  if (!valid_) return;
  std::lock_guard<_RecursiveLockNoGil> g(l_);
  py::object conn = f_.Take(kXpc);
  if (conn.is_none()) return;
  py::object st = conn.attr("_DetachFromFW")();
  if (f_.IsNone(kTst) && Flag(st, "isPTerminated")) f_.Set(kTst, st);
  if (f_.IsNone(kXc)) f_.Set(kXc, py::int_(static_cast<int32_t>(_EPxsTXErrorID::eDetachedFromFW)));
}

void _XProcessAgent::_CleanUp() {
  valid_ = false;
  py::object conn = f_.Take(kXpc);
  if (!conn.is_none()) conn.attr("CleanUp")();
}

}  // namespace qyr
