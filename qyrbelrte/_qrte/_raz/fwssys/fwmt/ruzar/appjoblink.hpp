// User task connection: the link between one application task (through its mirror) and the
// framework task that drives it (a framework thread or a runnable-driven task).
//
// `_UTConnData` (Python: `_AppJobLink.__UTConnData`) is the connection's snapshot of the
// driving task: its id, name, kind, profile, host thread, send operator and live state
// holder, and the one mapping from the task's state to the application task's execution
// state. `_AppJobLink` holds it, the mirror, the frozen configuration extension, the
// timing card, the run number and two runtime mutexes:
//  * `__ma`, the API mutex: start, stop and join hold it around their request to the task
//    manager (it comes before the manager's API mutex); no wait for a task holds it.
//  * `__md`, the data mutex, also the snapshot's mutex: it guards the attachment (mirror,
//    snapshot). A state change of the driving task holds the task's state mutex and then
//    takes `__md` (the update); nothing that holds `__md` asks for a task's state mutex of
//    another thread: the pre-checks and the stop request of a detach run after `__md` is
//    given back. The mirror and the snapshot are read without it where the locked read
//    cannot differ (`MirrorUnlocked`, `SnapshotUnlocked`).
// Both mutexes are read once per operation and kept for it: a clean-up on another thread
// closes them, and an operation that then meets a failed take refuses as on an invalid
// connection. Fields are references under a leaf lock; every member needs the GIL.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobacts.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokeruser.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjobterms.hpp"

namespace qyr {

class _JobTimeSheet;
class _CoreWorker;
class _AbsRunnable;

// The snapshot of the driving task. Invalid while its mutex field is none.
class _UTConnData : public _AbsSlotsObject {
 public:
  // The fields in their order of declaration.
  enum Field : size_t { kMa, kSt, kXst, kTp, kTid, kTn, kSndOp, kDht, kFieldCount };

  // `ma_` must be a runtime mutex (VFE_00007 otherwise: the object stays invalid).
  explicit _UTConnData(py::handle ma_);
  // The connection's own: its data mutex held in C++ (not null).
  explicit _UTConnData(std::shared_ptr<_Mutex> ma_) : mac_(std::move(ma_)) {}

  py::object Get(Field i_) const { return f_.Get(i_); }
  // `__ma` as Python reads it: the one held in C++ gets its object when asked.
  py::object MutexObject() const;
  bool isInvalid() const { return !mac_ && f_.IsNone(kMa); }
  // Read without the mutex.
  py::object isMsgXTask() const {
    const int8_t v = bM_.load(std::memory_order_acquire);
    return v < 0 ? py::object(py::none()) : py::object(py::bool_(v == 1));
  }
  py::object dtaskUID() const { return Get(kTid); }
  bool HasTaskID() const { return !f_.IsNone(kTid); }
  py::object dtaskName() const { return Get(kTn); }
  py::object ruzarXState() const { return Get(kXst); }
  py::object _msgOperator() const { return isInvalid() ? py::none() : Get(kSndOp); }
  // Read under the mutex.
  py::object dtaskPyThread() const;
  py::object _dtaskState() const;

  // Takes the driving task's data once; the caller sees from dtaskUID whether it did.
  void _SetData(py::handle tskBadge_, py::handle fwtPrf_, py::handle dhThrd_, py::handle sndOperator_);
  // Stores the state holder and the execution state mapped from its current state.
  bool _UpdateXState(py::handle tskState_);
  // The same with the holder's current state as the caller has just read it (none: no state).
  // A caller that holds the snapshot's mutex already passes it as `held_`; `stored_` given:
  // the execution state stored is handed there; `ownHolder_`: the caller knows the holder
  // to be the runtime's own state holder.
  bool UpdateXStateAs(py::handle tskState_, std::optional<_JobCondition::_EState> cur_,
                      const _LockKitBase* held_ = nullptr, py::object* stored_ = nullptr, bool ownHolder_ = false);
  // The mapping of the stored holder's current state; none when invalid.
  py::object TS2UTS() const;
  static py::object XStateOf(std::optional<_JobCondition::_EState> cur_);

  std::string _ToString() override { return std::string(); }
  void _CleanUp() override;

  int _GcVisit(visitproc visit, void* arg) const { return f_.Visit(visit, arg); }
  void _GcClear() {
    f_.Clear();
    mac_.reset();
    bM_.store(-1, std::memory_order_release);
  }

 private:
  // The mutex taken for the fields' locked reads and writes (nothing while invalid).
  void Hold(std::optional<_LockKitHold>& h_) const;
  bool StoreState(py::handle tskState_, const std::optional<_JobCondition::_EState>* cur_,
                  const _LockKitBase* held_ = nullptr, py::object* stored_ = nullptr, bool ownHolder_ = false);
  pyx::RefFields<kFieldCount> f_;
  // The mutex when the connection made the snapshot (kMa stays none then).
  std::shared_ptr<_Mutex> mac_;
  std::atomic<int8_t> bM_{-1};  // the driving task takes messages; -1: none (no data, or cleaned up)
};

class _AppJobLink : public _VitalBrokerUser, public _IUTaskConn {
 public:
  enum Field : size_t { kUtm, kXc, kXd, kXp, kFieldCount };

  // `utm_` the task's mirror, `xtCfg_` its valid configuration extension (frozen here).
  // Refused with VFE_00014 / VFE_00017 (or silently for a configuration that gives no
  // valid timing card): the connection is then invalid and marked cleaned up.
  _AppJobLink(py::handle utm_, py::handle xtCfg_);

  py::object Get(Field i_) const { return f_.Get(i_); }
  // The run number as held: empty while unset.
  std::optional<int64_t> _xrn() const;

  // ---- construction and self check --------------------------------------------------
  bool _isUTConnected() override;
  py::object _taskUID() override;
  py::object _taskConfig() const override { return Get(kXp); }
  // The card as Python reads it: the one held in C++ gets its object when asked.
  py::object _xCard() const override;
  // The card of the runtime's own class as held in C++ (null for another class's card in
  // kXc, and once cleaned up).
  std::shared_ptr<_JobTimeSheet> HeldCard() const override { return xcc_; }
  PyTypeObject* NotifyingClass() const override { return pyx::BoundType<_AppJobLink>(); }
  py::object _utAgent() override;
  void _IncEuRNumber() override;
  _ETaskSelfCheckResultID _PcSelfCheck() override;

  // ---- update from the driving task and disconnect ------------------------------------
  bool _UpdateUTD(py::handle atask_) override;
  // The same from the state hook of the runtime's own task, which has just written `state_`
  // into `holder_` under the task's state mutex it still holds: what the update would read
  // again is taken as given where the task's class keeps the members the update reads.
  bool UpdateUTDAs(py::handle atask_, py::handle holder_, _JobCondition::_EState state_);
  bool UpdateUTDWritten(py::handle atask_, py::handle holder_, int32_t state_) override {
    return UpdateUTDAs(atask_, holder_, static_cast<_JobCondition::_EState>(state_));
  }
  void _DisconnectRUzar(bool bDetachApiRequest_ = false) override;

  // ---- state queries ------------------------------------------------------------------
  // One of the nine predicates of the execution state (false without one).
  bool StatePredicate(bool (*pred_)(_EUTaskXState));
  int64_t _xrNumber() const;
  py::object _utXStateToString();
  py::object _currentError() override;

  // ---- start, stop, join --------------------------------------------------------------
  // `self_`: this connection's Python object where the caller has it (looked up otherwise).
  py::object _StartRUzar(py::args args_, py::kwargs kwargs_, py::handle self_ = py::handle());
  py::object _StopRUzar(bool bCancel_, bool bCleanupDriver_);
  py::object _JoinRUzar(py::handle timeout_);

  // ---- messages and task errors -------------------------------------------------------
  // `built_`: as `_AppJob::_SendXMsg` has it.
  py::object _SendXMsg(py::handle xmsg_, bool built_ = false);
  py::object _TriggerQueueProcessing(py::handle bExtQueue_);
  bool _ClearCurrentError() override;
  void _SetTaskError(py::handle bFatal_, py::handle errMsg_, py::handle errCode_);

  // ---- private predicates and naming (Python: `_AppJobLink__...`) --------------------
  bool isInvalid() const { return !md_; }
  bool isCoreJobDisconnected() const { return !xdc_ && f_.IsNone(kXd); }
  bool isUtConnected();
  bool isUtDisconnected();
  static bool isFwUnavailable();
  bool isVitalBrokerUnavailable();
  // Without a proxy: adopts the class provider's proxy while it is in normal mode.
  void AdoptProviderBroker();
  py::object ruzarUID();
  py::object ruzarName();
  std::string logPrefix();
  std::string logPrefixStateUpdate();
  std::string GetFormattedUTLabel();
  void DisconnectUTMirror(py::handle xtDetachState_);
  // A new pre-check of the driving task for the operation (the caller cleans it up); none
  // when the snapshot is gone.
  py::object PreCheckTaskOperation(_EJobActsID taskOpID_);

  // ---- class set-up -------------------------------------------------------------------
  // The access key of the class: the host's hash of the class object, derived the same way
  // by the IPC deputy.
  static py::object AccessKey();
  static bool _SetPRFC(py::handle ak_, py::handle prfc_);

  std::string _ToString() override;
  void _CleanUp() override;

  int _GcVisit(visitproc visit, void* arg) const;
  void _GcClear();
  // The snapshot's Python object (made for the one held in C++), none without a snapshot.
  py::object DataObject() const;
  // The two mutexes as Python reads them (`__ma`, `__md`): objects made when asked, for the
  // ones the connection takes; none once cleaned up.
  py::object ApiMutexObject() const { return ma_ ? pyx::CastNew(ma_) : py::object(py::none()); }
  py::object DataMutexObject() const { return md_ ? pyx::CastNew(md_) : py::object(py::none()); }
  // The data mutex as held now (null once cleaned up); a scope keeps its own reference.
  const std::shared_ptr<_Mutex>& DataMutex() const { return md_; }

 private:
  static constexpr int64_t kNoXrn = std::numeric_limits<int64_t>::min();
  // The mirror while the task is connected (read under __md), none otherwise.
  py::object Mirror();
  // The mirror field without the data mutex where the locked read cannot differ (none
  // for an invalid connection; `valid_` false then), empty where it must be taken.
  std::optional<py::object> MirrorUnlocked(bool& valid_) const;
  // The mirror last found to keep the runtime's state update (under the GIL), as it was
  // then: its class at its version tag, its own dictionary at its version. The same mirror
  // in the same state gives the same answer without the look-ups.
  struct MirrorKept {
    PyObject* obj = nullptr;  // compared only (the field held it when it was kept)
    PyTypeObject* type = nullptr;
    unsigned int tag = 0;  // 0: none kept
    PyObject** dictAt = nullptr;
    PyObject* dict = nullptr;
    uint64_t dictVersion = 0;
  };
  static MirrorKept MirrorAsNow(PyObject* m_);
  bool MirrorKeptNative(PyObject* m_) const;
  mutable MirrorKept mirrorKept_;
  // The snapshot object, or null while none is held.
  std::shared_ptr<_UTConnData> Data() const;
  // The snapshot for a read of its fields without the data mutex, held by `keep_`: only a
  // valid one of exactly the runtime's class behind exactly the runtime's valid mutex (null
  // otherwise: read under the mutex then).
  const _UTConnData* SnapshotUnlocked(std::shared_ptr<_UTConnData>& keep_) const;
  py::object Self();
  // The pre-check's verdict for stop, cancel and join; empty when the snapshot is gone.
  struct Verdict {
    bool notApplicable = false, ignorable = false, synchronous = false;
  };
  std::optional<Verdict> Check(_EJobActsID op_);
  // The checks that start, stop and join share after their label (framework, driving task,
  // lifecycle proxy, task manager); false after the report of the first that refuses.
  enum class Op { eStart, eStop, eJoin };
  // The task's label for a report, made once at its first use (most operations report nothing).
  class Label {
   public:
    explicit Label(_AppJobLink& l_) : l_(l_) {}
    const std::string& get() {
      if (!text_) text_ = l_.GetFormattedUTLabel();
      return *text_;
    }

   private:
    _AppJobLink& l_;
    std::optional<std::string> text_;
  };
  bool Refused(Op op_, Label& label_);
  struct KnownState {
    py::handle holder;
    _JobCondition::_EState state;
  };
  bool UpdateUTDFrom(py::handle atask_, const KnownState* known_);

  pyx::RefFields<kFieldCount> f_;
  // The API and data mutexes: only the connection's own code takes them, so they are held in
  // C++ (made at construction, taken out at clean-up; read and written with the GIL held).
  std::shared_ptr<_Mutex> ma_, md_;
  std::shared_ptr<_LockKitBase> ApiMutex() const { return ma_; }
  // The snapshot of the runtime's own class, held in C++ (kXd stays none then); one made by
  // the class's Python call is its Python object in kXd.
  std::shared_ptr<_UTConnData> xdc_;
  // The timing card of the runtime's own class, held in C++ (kXc stays none then); one made
  // by a class put in its place is its Python object in kXc.
  std::shared_ptr<_JobTimeSheet> xcc_;
  std::atomic<int64_t> xrn_{kNoXrn};
  // The send's way through this connection as its last plain send found it (under the GIL):
  // the snapshot held in C++ that named a driving task (with its data, not aborting), with
  // its send operator of the class (at its version tag) whose hop found the runtime's
  // framework thread or runnable. It stands while no link change was counted since
  // (`linkepoch`: the mirror, the snapshot, its state and the connection's clean-up bump
  // it), the snapshot is the same and valid and the data mutex is valid; the broker's mode
  // is asked at every send.
  struct SendWay {
    uint64_t links = 0;  // 0: none kept
    const _UTConnData* data = nullptr;
    PyObject* op = nullptr;  // borrowed: the snapshot holds it while it is valid
    PyTypeObject* opType = nullptr;
    unsigned int opTag = 0;
    _CoreWorker* worker = nullptr;
    _AbsRunnable* runnable = nullptr;
    bool msgX = false;  // the driving task takes messages (else the sender's switch is asked)
  };
  SendWay way_;
};

}  // namespace qyr
