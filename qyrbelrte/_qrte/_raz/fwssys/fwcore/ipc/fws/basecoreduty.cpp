#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basecoreduty.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"

namespace qyr {

namespace {

// The table as an ordered list of (id value, instance); absent until defined. The lock
// is a leaf: it only moves references.
struct Table {
  std::mutex m;
  pyx::ForkLock<std::mutex> mFork{m, pyx::EForkLock::eFree};
  bool defined = false;
  std::vector<std::pair<int32_t, pyx::AnyThreadRef>> rows;
};

Table& TheTable() {
  static Table* t = new Table();  // lives as long as the process
  return *t;
}

std::optional<int32_t> IdValue(py::handle fwSID_) {
  if (!pyx::IsInstance(fwSID_, pyx::EnumClass<_EFwsID>())) return std::nullopt;
  return static_cast<int32_t>(pyx::EnumValueClamped(fwSID_));
}

// The id of a request, reported (VFE_00155) when it is no service id; empty also for an
// id that the table does not define.
std::optional<int32_t> ValidRequest(py::handle fwSID_) {
  std::optional<int32_t> id = IdValue(fwSID_);
  if (!id) {
    report::Fatal(_EFwErrorCode::VFE_00155);
    return std::nullopt;
  }
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.m);
  if (!t.defined) return std::nullopt;
  for (auto& r : t.rows)
    if (r.first == *id) return id;
  return std::nullopt;
}

}  // namespace

// ---- run-state counter ------------------------------------------------------------------

_HCDRS::_HCDRS(std::shared_ptr<_Mutex> mm_) : md_(std::move(mm_)) {}

std::shared_ptr<_Mutex> _HCDRS::Lock() const {
  std::lock_guard<std::mutex> g(fm_);
  return md_;
}

bool _HCDRS::Under(const std::function<void(int64_t&)>& op_) const {
  std::shared_ptr<_Mutex> md = Lock();
  if (!md) return false;
  _LockKitHold hold(md);
  // A lock cleaned up meanwhile: the owner is going, the counter with it.
  if (!hold.owns() || isInvalid()) return false;
  int64_t v = c_.load(std::memory_order_acquire);
  op_(v);
  c_.store(v, std::memory_order_release);
  return true;
}

bool _HCDRS::hpDrsAA() const {
  bool r = false;
  Under([&](int64_t& c) { r = c != -1; });
  return r;
}

bool _HCDRS::hpDrsAB() const {
  bool r = true;
  Under([&](int64_t& c) { r = c < -1; });
  return r;
}

bool _HCDRS::hpDrsAC() const {
  bool r = false;
  Under([&](int64_t& c) { r = c == 0; });
  return r;
}

void _HCDRS::_HMDrsBA() {
  Under([](int64_t& c) { c = c < -1 ? c - 1 : c + 1; });
}

void _HCDRS::_HMDrsBB(bool bExpired_) {
  Under([bExpired_](int64_t& c) {
    if (bExpired_ && c > -1) c = -2;
    if (!bExpired_ && c == -1) c = 0;
  });
}

void _HCDRS::_CleanUp() {
  c_.store(-2);
  std::shared_ptr<_Mutex> old;
  std::lock_guard<std::mutex> g(fm_);
  old.swap(md_);
}

// ---- service ------------------------------------------------------------------------------

// The least form keeps the service kind itself: the runnable's own construction (its
// callbacks and plan) belongs to the concrete services.
_AbsFwService::_AbsFwService(py::handle rblType_)
    : _AbsRunnable(), kind_(py::reinterpret_borrow<py::object>(rblType_ ? rblType_ : py::none())) {}

bool _AbsFwService::_Register(py::handle self_) {
  auto& svc = self_.cast<_AbsFwService&>();
  py::object kind = svc._rblType();
  if (kind.is_none()) kind = svc.kind_.get();
  if (kind.is_none()) return false;
  auto v = static_cast<int32_t>(pyx::EnumValueClamped(kind));
  py::object sid = pyx::EnumMemberByValue(pyx::EnumClass<_EFwsID>(), v);
  if (!sid) return false;
  _CFwsTable::_SetFwsInst(sid, self_);
  svc.sid_ = pyx::AnyThreadRef(std::move(sid));
  if (std::shared_ptr<_Mutex> md = svc._GetDataMutex()) {
    auto ssm = std::make_shared<_HCDRS>(std::move(md));
    std::lock_guard<std::mutex> g(svc.sm_);
    if (!svc.ssm_) svc.ssm_ = std::move(ssm);
  }
  return true;
}

std::shared_ptr<_HCDRS> _AbsFwService::_fwSSM() const {
  std::lock_guard<std::mutex> g(sm_);
  return ssm_;
}

void _AbsFwService::_CleanUp() {
  if (std::shared_ptr<_HCDRS> ssm = _fwSSM()) ssm->_CleanUp();
  py::object sid = sid_.take();
  if (!sid.is_none()) _CFwsTable::_SetFwsInst(sid, py::none());
  _AbsRunnable::_CleanUp();
}

void _AbsFwService::_CFwsTable::_InitTable(py::handle lstFwcIDs_) {
  std::vector<int32_t> ids;
  if (lstFwcIDs_.is_none()) {
    for (auto id : {_EFwsID::eCoreLoop, _EFwsID::eCoreJournalRelay, _EFwsID::eCoreRelay, _EFwsID::eCoreForkRoster,
                    _EFwsID::eFwsTmrMgr})
      ids.push_back(static_cast<int32_t>(id));
  } else {
    for (py::handle e : lstFwcIDs_) {
      std::optional<int32_t> id = IdValue(e);
      if (!id) {
        report::Fatal(_EFwErrorCode::VFE_00153);
        break;
      }
      ids.push_back(*id);
    }
  }
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.m);
  if (t.defined) return;
  t.defined = true;
  for (int32_t id : ids) {
    bool known = false;
    for (auto& r : t.rows) known = known || r.first == id;
    if (!known) t.rows.emplace_back(id, pyx::AnyThreadRef());
  }
}

void _AbsFwService::_CFwsTable::_CleanUpTable() {
  std::vector<std::pair<int32_t, pyx::AnyThreadRef>> rows;
  Table& t = TheTable();
  {
    std::lock_guard<std::mutex> g(t.m);
    t.defined = false;
    rows.swap(t.rows);
  }
  // The instances are let go after the lock.
}

bool _AbsFwService::_CFwsTable::_IsDefinedFws(py::handle fwSID_) { return ValidRequest(fwSID_).has_value(); }

py::object _AbsFwService::_CFwsTable::_GetFwsInstance(py::handle fwSID_) {
  std::optional<int32_t> id = ValidRequest(fwSID_);
  if (!id) return py::none();
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.m);
  for (auto& r : t.rows)
    if (r.first == *id) return r.second.get();
  return py::none();
}

void _AbsFwService::_CFwsTable::_SetFwsInst(py::handle fwSID_, py::handle fwc_) {
  std::optional<int32_t> id = ValidRequest(fwSID_);
  if (!id) return;
  if (*id == static_cast<int32_t>(_EFwsID::eCoreRelay) && corecommons::_IsSubsysMsgDisabled()) {
    report::Fatal(_EFwErrorCode::VFE_00957);
    return;
  }
  if (!fwc_.is_none() && !py::isinstance<_AbsFwService>(fwc_)) {
    report::Fatal(_EFwErrorCode::VFE_00151);
    return;
  }
  py::object old;
  bool occupied = false;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.m);
    for (auto& r : t.rows) {
      if (r.first != *id) continue;
      if (fwc_.is_none()) {
        old = r.second.take();
      } else if (!r.second.empty()) {
        occupied = true;
      } else {
        r.second = pyx::AnyThreadRef(py::reinterpret_borrow<py::object>(fwc_));
      }
    }
  }
  if (occupied) report::Fatal(_EFwErrorCode::VFE_00152);
}

}  // namespace qyr
