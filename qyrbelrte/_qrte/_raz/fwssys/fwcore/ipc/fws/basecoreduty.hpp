// Framework service base: the runnable base of every framework service, the class-wide
// table of framework services by service id and a service's run-state counter.
//
//  * `_AbsFwService`: a runnable of a service kind (3750..3754) that registers itself in the
//    table under the service id of the same value once its runnable part is set up, owns
//    its run-state counter and unregisters in its clean-up. A failed construction is
//    reported (code only) and leaves a cleaned-up object without runnable kind; nothing is
//    raised of its own. Python: nested `_CFwsEntry`, `_CFwsTable`, `_HCDRS`.
//  * `_CFwsTable`: the one table per process, absent until the IPC deputy defines it. The
//    table is read once per operation (a snapshot of its rows) under a leaf lock, so a
//    query that overlaps the table's removal answers from the table it found; an entry's
//    instance is replaced under the entry's own leaf lock (a registration tests and sets
//    in one step).
//  * `_HCDRS`: -1 not started, 0 started (first cycle), n >= 1 ticks since the start, -2 and
//    lower expired; every read and change under the owning runnable's data mutex, which it
//    keeps alive until its clean-up.
//
// Members need the GIL; the counter's waits for the data mutex release it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"

namespace qyr {

class _Mutex;

// The run-state counter of a service. Invalid once cleaned up (or made without a lock); it
// then answers not started, expired, not in its first cycle. Reports nothing.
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
  // The value without the lock, or `invalid_` for an invalid counter or lock.
  int64_t Read(int64_t invalid_) const;

  mutable std::atomic<int64_t> c_{-1};
  mutable std::mutex fm_;  // leaf: guards the pointer `md_` only
  std::shared_ptr<_Mutex> md_;
  pyx::ForkLock<std::mutex> fmFork_{fm_, pyx::EForkLock::eWhole};
};

// One entry of the service table: the id it was made for and the registered instance.
class _CFwsEntry {
 public:
  explicit _CFwsEntry(py::handle fwSID_);

  py::object fwsInst() const { return f_.Get(kInst); }
  py::object sid() const { return f_.Get(kSid); }
  void SetInst(py::handle inst_) { f_.Set(kInst, py::reinterpret_borrow<py::object>(inst_)); }
  // Stores `inst_` unless the entry holds an instance; false when it holds one.
  bool SetInstIfNone(py::handle inst_) { return f_.SetIfNone(kInst, py::reinterpret_borrow<py::object>(inst_)); }
  void CleanUp();

 private:
  static constexpr size_t kSid = 0, kInst = 1;
  pyx::RefFields<2> f_;  // __sid, __i
};

class _AbsFwService : public _AbsRunnable {
 public:
  _AbsFwService() = default;

  // The construction proper, once the object exists (`self_` its Python object): checks,
  // runnable set-up, registration, counter, id. A failure is reported and cleans up.
  void ConstructService(py::handle self_, py::handle rblType_, py::handle rblXM_ = py::none(),
                        py::handle runLogAlert_ = py::none(), py::handle txCard_ = py::none());

  // The service id, none while the service is not (or no longer) set up.
  py::object _fwSID() const { return sid_.Get(0); }
  std::optional<_EFwsID> FwsID() const;
  // The run-state counter, made by a successful construction (null before); kept after
  // the clean-up, which ends it.
  std::shared_ptr<_HCDRS> _fwSSM() const;

  // The table, all static.
  struct _CFwsTable {
    // Defines the ids of the list (all service ids when none); nothing when a table exists.
    static void _InitTable(py::handle lstFwcIDs_ = py::none());
    static void _CleanUpTable();
    static bool _IsDefinedFws(py::handle fwSID_, bool bWarn_ = false);
    static bool _IsActiveFws(py::handle fwSID_);
    static py::object _GetFwsInstance(py::handle fwSID_);
    static int64_t _GetSize(bool bActiveOnly = true);
    // The instance slot of every defined service, in table order (none for an empty one).
    static py::list _HMDivCC();
    // Registers (fwc_ a service) or unregisters (fwc_ none) under a defined id.
    static void _SetFwsInst(py::handle fwSID_, py::handle fwc_);
    static bool _IsValidRequest(py::handle fwSID_);
    // The table as a new dictionary (id value to entry), none while absent.
    static py::object TableView();
  };

  static bool IsDefinedFws(py::handle fwSID_, bool bWarn_ = false) { return _CFwsTable::_IsDefinedFws(fwSID_, bWarn_); }
  static bool IsActiveFws(py::handle fwSID_) { return _CFwsTable::_IsActiveFws(fwSID_); }
  static int64_t GetDefinedFwsNum() { return _CFwsTable::_GetSize(false); }
  static py::object _GetFwsInstance(py::handle fwSID_) { return _CFwsTable::_GetFwsInstance(fwSID_); }
  static py::list _GetMCApiMNL();
  // Starts (false) or expires (true) the counters of every registered service.
  static void _HMDrsBB(bool bExpired_);
  static py::object _ClsDepInjection(py::handle dinjCmd_, py::handle fwSID_ = py::none(),
                                     py::handle lstFwcIDs_ = py::none());

  // The construction of a concrete service: with a run-log alert of 3 s and a timing card
  // made from `card_` (the keywords of `_JobTimeSheet`), which is cleaned up afterwards
  // (the runnable keeps a copy of its own).
  void ConstructServiceOf(py::handle self_, _ERblType kind_, const py::kwargs& card_);
  // A new list: the names of `_GetMCApiMNL` of `baseCls_` (when it answers any), then those
  // of `own_` (when any).
  static py::list JoinApiNames(py::handle baseCls_, py::handle own_);

  // The runnable base's text (compact unless verbose) with the annex appended; none when
  // the base gives none.
  py::object ToStringFws(bool bVerbose_, py::handle annex_);
  void _CleanUp() override;

 private:
  // Reports `code_` and cleans the object up (a failed construction).
  void Refuse(_EFwErrorCode code_);

  pyx::RefFields<1> sid_;
  mutable std::mutex sm_;  // leaf: guards the pointer `ssm_` only
  std::shared_ptr<_HCDRS> ssm_;
  pyx::ForkLock<std::mutex> smFork_{sm_, pyx::EForkLock::eWhole};
};

// A service class with one instance per process (the child-process manager, the log
// redirection service): the instance and its task profile, set and cleared together.
class _FwsSingleton {
 public:
  py::object Instance() const { return f_.Get(kInst); }
  py::object Profile() const { return f_.Get(kPrf); }
  bool IsInstance(const _AbsSlotsObject& obj_) const;
  // The registered instance; without one and with `bCreate_`, constructs `cls_()`, gives it
  // a task profile (the instance and the framework tasks' default rights) and registers
  // both. A construction without runnable kind, or a profile that is not valid (reported
  // as `profileFault_`), is cleaned up and leaves none.
  py::object GetInstance(py::handle cls_, bool bCreate_, _EFwErrorCode profileFault_);
  // Unregisters `obj_` when it is the instance and cleans its profile up; false otherwise.
  bool Release(const _AbsSlotsObject& obj_);

 private:
  static constexpr size_t kInst = 0, kPrf = 1;
  pyx::RefFields<2> f_;
};

// How the services and the main task reach a service, its profile and its timing card: in
// C++ while the object's class keeps the member as the runtime binds it, by name otherwise
// (a stand-in, a Python override, a member replaced on the class). Need the GIL.
namespace fwshops {
// `isRunning`, whose binding reads `_isRunning` by name: both must be the runnable's own;
// false for none.
bool IsRunning(py::handle rbl_);
// The truth of `Start()` and `Stop()`, whose bindings call `_Start` and `_Stop` by name.
bool Start(py::handle rbl_);
void Stop(py::handle rbl_);
// The runnable's timing card (`_xcard`) and the card's `runPhaseFreqMS` (none for none).
py::object Card(py::handle rbl_);
py::object CardPeriod(py::handle card_);
// A task profile's `isValid`.
bool ProfileValid(py::handle prf_);
}  // namespace fwshops

}  // namespace qyr
