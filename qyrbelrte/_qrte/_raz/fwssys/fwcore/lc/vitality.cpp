// The state object: construction, queries, failure views, text form, clean-up, misuse report.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitality.hpp"

#include <bit>
#include <cstdio>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace {
using K = _ECoreWordingKey;
using F = _EVitalityFlag;
using TReq = _EVitalityTransReq;
}  // namespace

namespace vflag {
std::string Hex(uint32_t mask) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", mask);
  return buf;
}
}  // namespace vflag

_Vitality::_Vitality(std::optional<int64_t> ppass_)
    : _IVitality(ppass_),
      l_(std::make_shared<_RecursiveLockNoGil>()),
      m_(vflag::V(F::ebfIdle)),
      rm_(std::make_shared<_FrcRecMgr>()) {}

void _Vitality::_RaiseException(py::handle xcpMsg_) {
  if (plainjournalface::_IsVSystemExitEnabled())
    _LogUtil::_RaiseException(py::reinterpret_borrow<py::object>(PyExc_SystemExit)(xcpMsg_));
  report::Fatal(_EFwErrorCode::VFE_00413);
}

void _Vitality::_RaiseException(const std::string& xcpMsg_) { _RaiseException(py::str(xcpMsg_)); }

// ---- queries -----------------------------------------------------------------------------

template <class Fn>
auto _Vitality::UnderLock(Fn&& f_, decltype(f_(0u)) invalidAnswer_) -> decltype(f_(0u)) {
  if (_isInvalid()) return invalidAnswer_;
  Guard g(*l_);
  // Cleaned up while this thread waited for the lock: the invalid answer, as before it.
  if (_isInvalid()) return invalidAnswer_;
  return f_(Mask());
}

bool _Vitality::Test(F flag_, bool invalidAnswer_) {
  return UnderLock([flag_](uint32_t m) { return vflag::IsSet(m, flag_); }, invalidAnswer_);
}

bool _Vitality::isLcOperable() {
  return UnderLock([](uint32_t m) { return (m & vflag::kCoreStarted) != 0 && !vflag::IsAnyFailed(m); }, false);
}

bool _Vitality::isLcCoreOperable() {
  return UnderLock([](uint32_t m) { return (m & vflag::kCoreStarted) != 0; }, false);
}

bool _Vitality::isLcStartedExclusive() {
  // Every member is one bit or none: the mask equals one member when it has at most one bit.
  return UnderLock([this](uint32_t m) { return std::popcount(m) <= 1 && isLcStarted(); }, false);
}

bool _Vitality::hasLcAnyFailureState() { return UnderLock([](uint32_t m) { return vflag::IsAnyFailed(m); }, true); }

bool _Vitality::_isLcIdle() { return UnderLock([](uint32_t m) { return m == vflag::V(F::ebfIdle); }, false); }

std::shared_ptr<_FrcRecord> _Vitality::_firstFrcRecord() const {
  std::shared_ptr<_FrcRecMgr> rm = _listField();
  return rm ? rm->firstFrcRecord() : nullptr;
}

py::object _Vitality::vitalCausePane() {
  return UnderLock(
      [this](uint32_t) -> py::object {
        auto rec = _firstFrcRecord();
        return rec ? py::cast(rec->_CloneFrcView()) : py::none();
      },
      py::none());
}

bool _Vitality::HasLcCompFRC(py::object lcCID_, py::object atask_) {
  return UnderLock([&](uint32_t) { return _listField()->FindFrcRecord(lcCID_, atask_) != nullptr; }, false);
}

py::object _Vitality::GetLcCompFrcView(py::object lcCID_, py::object atask_) {
  return UnderLock(
      [&](uint32_t) -> py::object {
        auto rec = _listField()->FindFrcRecord(lcCID_, atask_);
        return rec ? py::cast(rec->_CloneFrcView()) : py::none();
      },
      py::none());
}

std::shared_ptr<_RecursiveLockNoGil> _Vitality::_lockField() const {
  return lShown_.load(std::memory_order_acquire) ? l_ : nullptr;
}

py::object _Vitality::_maskField() const {
  if (_isInvalid()) return py::none();
  return pyx::EnumObject(static_cast<F>(Mask()));
}

std::shared_ptr<_FrcRecMgr> _Vitality::_listField() const { return _isInvalid() ? nullptr : rm_; }

void _Vitality::RestoreMask(uint32_t old_) {
  // A clean-up that Python code of this transition ran (on this thread) stays done.
  if (!_isInvalid()) SetMask(old_);
}

// ---- text form ---------------------------------------------------------------------------

std::optional<std::string> _Vitality::_ToString(bool bCompact_) {
  if (_isInvalid()) return std::nullopt;
  // A state with a failure is always shown in full.
  if (bCompact_) bCompact_ = !hasLcAnyFailureState();
  Guard g(*l_);
  // The list as a copy: Python code that the text form runs may clean the object up.
  std::shared_ptr<_FrcRecMgr> rm = _listField();
  if (!rm) return std::nullopt;
  const uint32_t m = Mask();

  std::string s = _CommonDefines::_STR_EMPTY;
  if (m == vflag::V(F::ebfIdle)) {
    s += _CoreWordingVault::GetText(K::eVitalityImpl_ToString_01);
  } else {
    const std::string srv = _CoreWordingVault::GetText(K::eMisc_Shared_Name_Srv);
    const std::string main = _CoreWordingVault::GetText(K::eMisc_Shared_Name_Main);
    const std::string xtask = _CoreWordingVault::GetText(K::eMisc_Shared_Name_XTask);
    const std::string mainXTask = _CoreWordingVault::GetText(K::eMisc_Shared_Name_MainXTask);
    const std::string uthread = _CoreWordingVault::GetText(K::eMisc_Shared_Name_UThread);
    const std::string sep = _CoreWordingVault::GetText(K::eMisc_Shared_FmtStr_027);
    // One row: the first of (flag, request) whose flag is set, its name with `from` replaced
    // by `to` (first occurrence) when given.
    struct Pick {
      F flag;
      TReq req;
    };
    auto row = [&](const char* prefix, std::initializer_list<Pick> picks, const std::string* from = nullptr,
                   const std::string* to = nullptr) {
      for (const Pick& p : picks) {
        if (!vflag::IsSet(m, p.flag)) continue;
        std::string name = vtrans::CompactName(p.req);
        if (from) {
          py::object r = _GeneralTools::_ReplaceSubstring(py::str(name), py::str(*from), py::str(*to));
          name = PyUnicode_Check(r.ptr()) ? r.cast<std::string>() : std::string();
        }
        s += prefix + name;
        return;
      }
    };
    row(_CommonDefines::_CHAR_SIGN_SPACE,
        {{F::ebfLcFailed, TReq::eLcFailed}, {F::ebfLcStarted, TReq::eLcStarted}, {F::ebfLcStopped, TReq::eLcStopped}});
    row(sep.c_str(), {{F::ebfTMgrFailed, TReq::eTMgrFailed},
                      {F::ebfTMgrStarted, TReq::eTMgrStarted},
                      {F::ebfTMgrStopped, TReq::eTMgrStopped}});
    row(sep.c_str(), {{F::ebfFwCompFailed, TReq::eFwSrvFailed}});
    row(sep.c_str(),
        {{F::ebfCoreHeadFailed, TReq::eFwSrvFailed},
         {F::ebfCoreHeadStarted, TReq::eFwSrvStarted},
         {F::ebfCoreHeadStopped, TReq::eFwSrvStopped}},
        &srv, &main);
    row(sep.c_str(), {{F::ebfUThreadFailed, TReq::eXTaskFailed}}, &xtask, &uthread);
    row(sep.c_str(), {{F::ebfXTaskFailed, TReq::eXTaskFailed}});
    row(sep.c_str(),
        {{F::ebfMainXTaskFailed, TReq::eXTaskFailed},
         {F::ebfMainXTaskStarted, TReq::eXTaskStarted},
         {F::ebfMainXTaskStopped, TReq::eXTaskStopped}},
        &xtask, &mainXTask);
    row(sep.c_str(), {{F::ebfMiscCompFailed, TReq::eMiscCompFailed}});
  }

  std::string t = plainjournalface::_IsReleaseModeEnabled()
                      ? _CoreWordingVault::FormatText(K::eVitalityImpl_ToString_03, {s})
                      : _CoreWordingVault::FormatText(K::eVitalityImpl_ToString_02, {vflag::Hex(m), s});
  if (auto first = rm->firstFrcRecord()) {
    py::object code = first->errorCode();
    // errorCode answers none for the anonymous code.
    if (!PyLong_Check(code.ptr()) || code.equal(py::int_(_LogErrorCode::_GetAnonymousErrorCode())))
      code = py::str(_CommonDefines::_CHAR_SIGN_DASH);
    t += pyx::Str(_CoreWordingVault::FormatTextPy(K::eVitalityImpl_ToString_04, {code}));
  }
  if (!bCompact_) {
    if (auto list = rm->ToString()) {
      t += _CommonDefines::_CHAR_SIGN_LF;
      t += _CommonDefines::_CHAR_SIGN_TAB;
      t += *list;
    }
  }
  return t;
}

// ---- clean-up ----------------------------------------------------------------------------

void _Vitality::_CleanUpByOwnerRequest() {
  if (_isInvalid()) return;
  // Under the lock, so that no query or transition sees half of it; one that waited for
  // the lock finds the object invalid and gives its invalid answer.
  Guard g(*l_);
  if (_isInvalid()) return;
  std::shared_ptr<_FrcRecMgr> rm = rm_;
  struct Empty {
    _Vitality& v;
    ~Empty() {
      v.lShown_.store(false, std::memory_order_release);
      v.m_.store(kInvalid, std::memory_order_release);
      v.rm_.reset();
      lcfreecount::Bump();
    }
  } empty{*this};
  if (rm) rm->CleanUp();
}

}  // namespace qyr
