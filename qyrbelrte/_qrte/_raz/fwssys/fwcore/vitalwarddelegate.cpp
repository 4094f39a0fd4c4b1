#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/vitalwarddelegate.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"

namespace qyr {

void _VitalWardDelegate::Construct(py::handle ppass_, py::handle eSSysID_, py::handle highestScope_) {
  std::optional<_EFwErrorCode> bad;
  std::optional<_ELcScope> hs = pyx::EnumMemberOf<_ELcScope>(highestScope_);
  if (!pyx::EnumMemberOf<_ESubSysID>(eSSysID_)) bad = _EFwErrorCode::VFE_00405;
  else if (!hs || *hs == _ELcScope::eIdle) bad = _EFwErrorCode::VFE_00406;
  if (bad) {
    report::Fatal(*bad);
    CleanUpByOwnerRequest(_OwnerPass::FromPy(ppass_));
    return;
  }
  f_.Set(kHs, py::reinterpret_borrow<py::object>(highestScope_));
  SetState(_EVitalWardDelegateState::eIdle);
  f_.Set(kSid, py::reinterpret_borrow<py::object>(eSSysID_));
}

py::object _VitalWardDelegate::_deputyState() const {
  if (st_ == kNoState) return py::none();
  return pyx::EnumObject(static_cast<_EVitalWardDelegateState>(st_));
}

std::optional<_EDepInjCmd> _VitalWardDelegate::DecideCmd(py::handle tgtScope_, py::handle srcScope_,
                                                         bool bForceReinject_, bool bFinalize_) const {
  std::optional<_ELcScope> s = pyx::EnumMemberOf<_ELcScope>(srcScope_), t = pyx::EnumMemberOf<_ELcScope>(tgtScope_);
  std::optional<_ELcScope> h = pyx::EnumMemberOf<_ELcScope>(highestScope());
  if (!s || !t || !h) {
    report::Fatal(_EFwErrorCode::VFE_00407);
    return std::nullopt;
  }
  const auto order = [](_ELcScope x) { return lcscope::TransitionalOrder(x); };
  if (order(*t) > order(*h) || *t == *s) {
    if (bForceReinject_) return _EDepInjCmd::eReInject;
    if (*t == *s && bFinalize_) return _EDepInjCmd::eFinalize;
    return _EDepInjCmd::eDontCare;
  }
  if (order(*t) > order(*s)) return _EDepInjCmd::eInject;
  if (isDeputyIdle()) return _EDepInjCmd::eDontCare;
  return _EDepInjCmd::eDeInject;
}

py::object _VitalWardDelegate::ProcLcScopeUpdateRequest(py::handle tgtScope_, py::handle srcScope_,
                                                        py::handle subsysCfg_, bool bForceReinject_, bool bFinalize_) {
  if (deputyID().is_none()) return py::bool_(false);
  std::optional<_EDepInjCmd> cmd = DecideCmd(tgtScope_, srcScope_, bForceReinject_, bFinalize_);
  if (!cmd) return py::bool_(false);
  if (*cmd == _EDepInjCmd::eDontCare) return py::bool_(true);
  py::object res = _ProcDeputyCmd(py::reinterpret_borrow<py::object>(tgtScope_), pyx::EnumObject(*cmd),
                                  py::reinterpret_borrow<py::object>(subsysCfg_));
  if (!pyx::Truth(res)) _SetFailed();
  else if (*cmd == _EDepInjCmd::eInject) _SetInjected();
  else if (*cmd == _EDepInjCmd::eReInject) _SetReInjected();
  else if (*cmd == _EDepInjCmd::eDeInject) _SetDeInjected();
  return res;
}

void _VitalWardDelegate::_CleanUpByOwnerRequest() {
  py::object hs = f_.Exchange(kHs, py::none());
  st_ = kNoState;
  py::object sid = f_.Exchange(kSid, py::none());
}

}  // namespace qyr
