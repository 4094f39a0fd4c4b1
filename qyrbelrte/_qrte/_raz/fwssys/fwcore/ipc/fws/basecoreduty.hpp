// Framework service base (least form): the runnable base of every framework service, the
// class-wide table of framework services by service id and the service's run-state
// counter. A service registers itself under its id when it is constructed (and makes its
// counter then) and unregisters when it is cleaned up; the rest of the runtime fetches a
// service's instance through `_GetFwsInstance`. Members need the GIL.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"

namespace qyr {

class _Mutex;

// The run-state counter of a service: -1 not started, 0 started (first cycle), n >= 1 ticks
// since the start, -2 and lower expired. Guarded by the owning runnable's data mutex, which
// it refers to and does not own; invalid once cleaned up (or when that mutex is gone), and
// then it answers not started, expired, not in its first cycle. Reports nothing.
class _HCDRS {
 public:
  explicit _HCDRS(std::shared_ptr<_Mutex> mm_);

  bool hpDrsAA() const;  // started
  bool hpDrsAB() const;  // expired
  bool hpDrsAC() const;  // first cycle
  // One tick: an expired counter one further down, any other one up.
  void _HMDrsBA();
  // Expire (a started counter to -2) or start (-1 to 0); nothing else changes.
  void _HMDrsBB(bool bExpired_);
  void _CleanUp();
  bool isInvalid() const { return Lock() == nullptr; }
  int64_t value() const { return c_.load(std::memory_order_acquire); }
  std::shared_ptr<_Mutex> Lock() const;

 private:
  // Runs `op_` on the value under the lock; false when the counter is invalid or the lock
  // could not be taken (cleaned up meanwhile).
  bool Under(const std::function<void(int64_t&)>& op_) const;

  mutable std::atomic<int64_t> c_{-1};
  mutable std::mutex fm_;  // leaf: guards the pointer `md_` only
  std::shared_ptr<_Mutex> md_;
  pyx::ForkLock<std::mutex> fmFork_{fm_, pyx::EForkLock::eWhole};
};

class _AbsFwService : public _AbsRunnable {
 public:
  // rblType_: one of the service kinds; the service id is the member of the same value.
  explicit _AbsFwService(py::handle rblType_ = py::none());

  // The service id, none while the service is not set up.
  py::object _fwSID() const { return sid_.get(); }
  // The run-state counter, made once the runnable part is constructed (null before); kept
  // after the clean-up, which ends it.
  std::shared_ptr<_HCDRS> _fwSSM() const;

  // The registration of the service whose Python object is `self_` (the last step of
  // its construction), with its run-state counter over the runnable's data mutex: false
  // when its kind names no service.
  static bool _Register(py::handle self_);

  // The table: defined ids and the instances registered under them.
  struct _CFwsTable {
    // Defines the ids of the list (all service ids when none); nothing when a table exists.
    static void _InitTable(py::handle lstFwcIDs_ = py::none());
    static void _CleanUpTable();
    static bool _IsDefinedFws(py::handle fwSID_);
    static py::object _GetFwsInstance(py::handle fwSID_);
    // Registers (fwc_ a service) or unregisters (fwc_ none) under a defined id.
    static void _SetFwsInst(py::handle fwSID_, py::handle fwc_);
  };

  static py::object _GetFwsInstance(py::handle fwSID_) { return _CFwsTable::_GetFwsInstance(fwSID_); }
  // The class-level injection of the table (basecoreduty_dinj.cpp): eDeInject drops it;
  // any other command answers the instance under `fwSID_`, or defines the table from
  // `lstFwcIDs_`.
  static py::object _DepInjection(py::handle dinjCmd_, py::handle fwSID_, py::handle lstFwcIDs_);

  void _CleanUp() override;
  std::string _ToString() override { return "_AbsFwService"; }

 private:
  pyx::AnyThreadRef sid_;
  pyx::AnyThreadRef kind_;  // the kind given at construction
  mutable std::mutex sm_;   // leaf: guards the pointer `ssm_` only
  std::shared_ptr<_HCDRS> ssm_;
  pyx::ForkLock<std::mutex> smFork_{sm_, pyx::EForkLock::eWhole};
};

}  // namespace qyr
