#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkinfoswap.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/pxskit.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

// ---- child exit data -----------------------------------------------------------------------

_ChildProcExitData::_ChildProcExitData() {
  f_.Set(kXc, py::int_(0));
  f_.Set(kXd, py::none());
  f_.Set(kEi, pyx::EnumObject(_EPxsTXErrorID::eDontCare));
}

void _ChildProcExitData::SetExitCode(py::handle xc_) {
  if (PyLong_Check(xc_.ptr())) f_.Set(kXc, py::reinterpret_borrow<py::object>(xc_));
}

void _ChildProcExitData::SetErrorID(py::handle errID_) {
  if (pyx::EnumMemberOf<_EPxsTXErrorID>(errID_)) f_.Set(kEi, py::reinterpret_borrow<py::object>(errID_));
}

bool _ChildProcExitData::isProcessSucceeded() const {
  std::optional<_EPxsTXErrorID> ei = pyx::EnumMemberOf<_EPxsTXErrorID>(f_.Get(kEi));
  return ei == _EPxsTXErrorID::eSuccess;
}

py::tuple _ChildProcExitData::SaveState() const { return pxs::SaveFields(f_); }
void _ChildProcExitData::RestoreState(py::tuple state_) { pxs::RestoreFields(f_, state_, "a child exit data record"); }

// ---- data-exchange record --------------------------------------------------------------------

_PxsDataExchange::_PxsDataExchange(py::handle rteSeed_, py::handle rteTokenName_, py::handle maxSDSize_,
                                   py::handle bXcpTracking_) {
  if (!py::isinstance<_PxsSeed>(rteSeed_)) return;
  auto keep = [](py::handle h) { return py::reinterpret_borrow<py::object>(h); };
  f_.Set(kC, keep(rteSeed_));
  f_.Set(kM, keep(maxSDSize_));
  f_.Set(kT, keep(rteTokenName_));
  f_.Set(kBX, keep(bXcpTracking_));
  f_.Set(kSt, pyx::EnumObject(_ERteDataState::eInit));
}

std::optional<_PxsDataExchange::_ERteDataState> _PxsDataExchange::State() const {
  return pyx::EnumMemberOf<_ERteDataState>(f_.Get(kSt));
}

py::object _PxsDataExchange::isXcpTrackingEnabled() const {
  if (!isValid()) return py::bool_(false);
  return f_.Get(kBX);
}

bool _PxsDataExchange::_SetPStartArgs(py::args args_, py::kwargs kwargs_) {
  if (!isValid() || State() != _ERteDataState::eInit) return false;
  py::object a = f_.Exchange(kA, py::tuple(args_));
  py::object k = f_.Exchange(kK, py::dict(kwargs_));
  return true;
}

void _PxsDataExchange::AttchToChildProcess(py::handle self_) {
  _PxsDataExchange& dx = self_.cast<_PxsDataExchange&>();
  if (!dx.isValid()) return;
  auto refuse = [&](_ECoreWordingKey key) {
    py::str msg = _CoreWordingVault::FormatTextPy(key, {ToString(self_)});
    py::object xcp = pxs::FaultClass("_PxsException")(
        py::arg("msg_") = msg, py::arg("code_") = static_cast<int32_t>(_EPxsTXErrorID::eAttchToChildProcess));
    pxs::Raise(xcp);
  };
  if (dx.State() != _ERteDataState::eInit) refuse(_ECoreWordingKey::eLogMsg_PxsDataExchange_TID_001);
  py::object seed = dx.f_.Get(kC);
  static const pyx::Hop<_PxsSeed> clone("CloneAndUpdateChild");
  _PxsSeed* s = clone.Native(seed);
  py::object copy = s ? py::cast(s->CloneAndUpdateChild()) : pyx::CallAttr(seed, clone.name());
  if (copy.is_none()) refuse(_ECoreWordingKey::eLogMsg_PxsDataExchange_TID_002);
  dx.f_.Set(kSt, pyx::EnumObject(_ERteDataState::eAttachedToChild));
  dx.f_.Set(kP, copy);
}

py::str _PxsDataExchange::ToString(py::handle self_) {
  const _PxsDataExchange& dx = self_.cast<const _PxsDataExchange&>();
  std::optional<_ERteDataState> st = dx.State();
  if (!dx.isValid()) return py::str(_CommonDefines::_STR_EMPTY);
  std::string name = pxs::TypeName(self_);
  py::object stName = dx.f_.Get(kSt);
  stName = pyx::Attr(stName, "compactName", pyx::orValue(stName));
  py::str head = _CoreWordingVault::FormatTextPy(_ECoreWordingKey::eLogMsg_PxsDataExchange_TID_003,
                                                 {py::str(name.empty() ? name : name.substr(1)), stName});
  if (st == _ERteDataState::eInit) {
    // Start arguments not set yet count as none given.
    auto count = [&](Field f) { return dx.f_.IsNone(f) ? py::int_(0) : py::int_(py::len(dx.f_.Get(f))); };
    return _CoreWordingVault::FormatTextPy(_ECoreWordingKey::eLogMsg_PxsDataExchange_TID_004,
                                           {head, dx.f_.Get(kC), count(kA), count(kK)});
  }
  return _CoreWordingVault::FormatTextPy(_ECoreWordingKey::eLogMsg_PxsDataExchange_TID_005,
                                         {head, dx.f_.Get(kC), dx.f_.Get(kP)});
}

py::tuple _PxsDataExchange::SaveState() const { return pxs::SaveFields(f_); }
void _PxsDataExchange::RestoreState(py::tuple state_) { pxs::RestoreFields(f_, state_, "a data-exchange record"); }

}  // namespace qyr
