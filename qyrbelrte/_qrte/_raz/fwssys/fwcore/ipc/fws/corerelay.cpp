// The dispatcher service: construction, singleton, registrations, text form, clean-up.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroom.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaysieve.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corefifo.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace corerelay;

namespace {

constexpr const char* kSingleton = "_CoreRelay__sgltn";
constexpr const char* kProfile = "_CoreRelay__tskPrf";
constexpr const char* kThreshold = "_CoreRelay__IRRESP_THRESHOLD";

// Class-level state: read from and written to the class itself, where Python may replace it.
py::object RelayClassAttr(const char* name_) { return pyx::Attr(_CoreRelay::PyClass(), name_, pyx::orValue(py::none())); }
void SetClassAttr(const char* name_, py::handle v_) { pyx::SetAttr(_CoreRelay::PyClass(), name_, v_); }

bool IsValidFilter(py::handle f_) {
  const _DispatchFilter* f = pyx::As<_DispatchFilter>(f_);
  return f && f->isValid();
}

py::object TaskProfileClass() {
  return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.corejobplan", "_CoreJobProfile");
}

}  // namespace

_CoreRelay::_CoreRelay() {
  for (size_t i = 0; i < kFieldCount; ++i) f_.Set(i, py::none());
}

py::handle _CoreRelay::PyClass() {
  // The bound class lives as long as the process: found once, not by type per call.
  static const py::handle cls = py::type::of<_CoreRelay>();
  return cls;
}

void _CoreRelay::ConstructRelay(py::handle self_) {
  if (!RelayClassAttr(kSingleton).is_none()) {
    // No base part: the object stays invalid, and its clean-up finds nothing of its own.
    closed_.store(true);
    report::Fatal(EC::VFE_00061);
    return;
  }
  py::object card = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobtimesheet", "_JobTimeSheet")(
      py::arg("runPhaseFreqMS_") = 20, py::arg("cceaseFreqMS_") = 20);
  // The service base registers the service; a refusal is reported there.
  ConstructService(self_, pyx::EnumObject(_ERblType::eFwDsprRbl), py::none(), py::none(), card);
  // The runnable part works on a copy of its own.
  hopkit::CleanUp(card);
  if (_isInvalid()) {
    closed_.store(true);
    hopkit::CleanUp(self_);
    return;
  }
  runState_ = _fwSSM();
  py::list waiting;
  waiting_ = pyx::AnyThreadRef(waiting);
  f_.Set(kP, waiting);
  f_.Set(kMa, py::cast(std::make_shared<_Mutex>(false, _LockRank(ELockRank::eRelayApi))));
  dataLock_ = std::make_shared<_Mutex>(false, _LockRank(ELockRank::eRelayData));
  f_.Set(kMd, py::cast(dataLock_));
  backLog_ = _CoreFifo::CreateInstance(py::int_(_CoreFifo::GetFiniteQueueDefaultSize()));
  f_.Set(kIq, backLog_ ? py::cast(backLog_) : py::object(py::none()));
  registry_ = std::make_shared<_DispatchRegistry>(true);
  f_.Set(kTr, py::cast(registry_));
  retries_ = std::make_shared<_DeliveryRetryMap>(RelayClassAttr(kThreshold));
  f_.Set(kIam, py::cast(retries_));
}

py::object _CoreRelay::_GetInstance(bool bCreate_) {
  py::object s = RelayClassAttr(kSingleton);
  if (!s.is_none() || !bCreate_) return s;
  py::object disp = PyClass()();
  const _CoreRelay* made = pyx::As<_CoreRelay>(disp);
  if (!made || made->_isInvalid()) {
    hopkit::CleanUpIfAny(disp);
    return py::none();
  }
  py::object profCls = TaskProfileClass();
  py::dict attrs;
  attrs[pyx::Attr(profCls, "_ATTR_KEY_RUNNABLE"_n)] = disp;
  attrs[pyx::Attr(profCls, "_ATTR_KEY_TASK_RIGHTS"_n)] = pyx::CallAttr(
      pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit", "_ETaskRightFlag"), "_CoreJobRightDefaultMask"_n);
  py::object prof = profCls(py::arg("tpAttrs_") = attrs);
  if (!pyx::Attr(prof, "isValid"_n, pyx::truth)) {
    report::Fatal(EC::VFE_00062);
    hopkit::CleanUp(prof);
    hopkit::CleanUp(disp);
    return py::none();
  }
  SetClassAttr(kSingleton, disp);
  SetClassAttr(kProfile, prof);
  return disp;
}

// ---- registrations ----------------------------------------------------------------------

bool _CoreRelay::RunStateSwitchedOn() const {
  return SwitchedOn(_fwSSM().get());
}

bool _CoreRelay::Accepting() const { return !_isInvalid() && _isRunning() && !RunStateSwitchedOn(); }

bool _CoreRelay::Serving(const _HCDRS* ssm_) const { return RunningNow() && !SwitchedOn(ssm_); }

bool _CoreRelay::RunningNow() const {
  constexpr std::size_t kAt = taskstate::PredicateAt("isRunning");
  py::object ft = _dTask();
  if (ft.is_none()) return false;
  KeptRunning& k = running_;
  PyTypeObject* t = Py_TYPE(ft.ptr());
  // The predicate as the runtime's task defines it, of the runtime's own holder; anything
  // else as the runnable's query reads it.
  auto asked = [&](bool keep_) {
    _AbsCoreJob* j = jobhops::StateHop(kAt).Native(ft);
    if (!j) return _isRunning();
    const pyx::MemoKey key = KeptRunning::KeyNow(t);
    const int32_t s = KnownStateOf(ft, *j);
    if (s == kAskHolder) return _isRunning();
    const bool a = s != kNoState && taskstate::kPredicates[kAt].second(static_cast<taskstate::S>(s));
    // An enclosing task's read may be corrected once its host thread has ended, uncounted.
    static const pyx::Hop<_AbsCoreJob> enclosing("isEnclosingPyThread", pyx::HopKind::kVirtual);
    _AbsCoreJob* e = !keep_ || s == kNoState || !key.usable() ? nullptr : enclosing.Native(ft);
    if (e && !e->isEnclosingPyThread()) {
      py::object old = k.task.exchange(ft);
      py::object oldHolder = k.holder.exchange(j->_tskState());
      k.job = j;
      k.key = key;
      k.answer = a;
    }
    return a;
  };
  // A state holder put in place or a task cleaned up is no counted change: both looked at
  // (a holder's own clean-up is counted).
  if (k.key == KeptRunning::KeyNow(t) && k.task.ptr() == ft.ptr() && !k.job->_isInvalid() &&
      k.job->_tskState().ptr() == k.holder.ptr()) {
    pyx::memo::Check("the dispatcher's running test (_CoreRelay::RunningNow)", k.answer, [&] { return asked(false); });
    return k.answer;
  }
  return asked(true);
}

int64_t _CoreRelay::_numRegisterations() const {
  if (!Accepting()) return 0;
  _LockKitHold hold(f_.Get(kMa));
  py::object tr = f_.Get(kTr);
  if (!hold.owns() || closed_.load() || tr.is_none()) return 0;
  const _DispatchRegistry* reg = pyx::As<_DispatchRegistry>(tr);
  return reg ? reg->_regSize() : 0;
}

bool _CoreRelay::Register(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_, bool bAdd_) {
  if (!Accepting() || !IsValidFilter(relaySieve_)) return false;
  _LockKitHold hold(f_.Get(kMa));
  py::object tr = f_.Get(kTr);
  if (!hold.owns() || closed_.load() || tr.is_none()) return false;
  _DispatchRegistry* reg = pyx::As<_DispatchRegistry>(tr);
  if (!reg) return false;
  const bool done = bAdd_ ? reg->_InsertDispatchFilter(relaySieve_, dispAgent_, callback_)
                          : reg->_EraseDispatchFilter(relaySieve_, dispAgent_, callback_);
  // The quiet pause wakes for the changes of the registrants' tasks (their end makes the
  // purge drop their registrations); an agent without a known task makes every change count.
  if (done) {
    const _AbsRunnable* agent = pyx::As<_AbsRunnable>(dispAgent_);
    const py::object task = agent ? agent->_dTask() : py::object(py::none());
    jobstate::NoteRegistration(task.is_none() ? nullptr : task.ptr(), bAdd_);
  }
  return done;
}

bool _CoreRelay::_RegisterAgentDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_) {
  return Register(relaySieve_, dispAgent_, callback_, true);
}

bool _CoreRelay::_DeregisterAgentDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_) {
  return Register(relaySieve_, dispAgent_, callback_, false);
}

// ---- text form and clean-up -------------------------------------------------------------

py::object _CoreRelay::ToText(bool bVerbose_) {
  if (_isInvalid()) return py::none();
  const std::string annex = pyx::FormatPos(_CoreWordingVault::GetText(K::eCoreRelay_ToString_001),
                                           {std::to_string(_numRegisterations())});
  py::object base = ToStringPy(!bVerbose_);
  if (base.is_none()) return base;
  return py::str(pyx::Str(base) + annex);
}

std::string _CoreRelay::_ToString() {
  py::object t = ToText(false);
  return t.is_none() ? std::string() : pyx::Str(t);
}

void _CoreRelay::DropBackLog() {
  _CoreFifo* iq = backLog_.get();
  if (!iq || closed_.load()) return;
  DropTally left(DropTally::EWhy::eDispatcherEnded);
  for (py::object& e : iq->TakeAll()) {
    if (e.is_none()) continue;
    left.CountEntry(e);
    EntryParts(e).CleanUp();
  }
  if (py::object p = f_.Get(kP); !p.is_none()) ClearList(p);
  relayroom::SetBackLogHolds(false);
  relayroom::Made();
}

void _CoreRelay::RunEnded() {
  pyx::Quietly([&] {
    _LockKitHold hold(relaydir::Unowned(dataLock_.get()));
    if (hold.owns()) DropBackLog();
  });
}

void _CoreRelay::CloseFields() {
  py::object ma = f_.Get(kMa);
  if (ma.is_none()) return;
  // Under both locks: an operation that comes after finds the service closed and leaves
  // the fields alone; one that waits for a lock meanwhile gets it closed or cleaned up.
  _LockKitHold holdA(ma);
  f_.Set(kMa, py::none());
  py::object md = f_.Get(kMd);
  {
    _LockKitHold holdD(md);
    // What a dispatch put into the back log after the run's end is told too.
    if (holdD.owns()) pyx::Quietly([&] { DropBackLog(); });
    closed_.store(true);
    py::object iam = f_.Take(kIam), p = f_.Take(kP), iq = f_.Take(kIq), tr = f_.Take(kTr);
    hopkit::CleanUpIfAny(iam);
    if (!p.is_none()) ClearList(p);
    hopkit::CleanUpIfAny(iq);
    hopkit::CleanUpIfAny(tr);
    f_.Set(kMd, py::none());
  }
  hopkit::CleanUpIfAny(md);
  holdA.Give();
  hopkit::CleanUp(ma);
}

void _CoreRelay::_CleanUp() {
  py::object self = PySelfOf(*this);
  // Only the singleton's own clean-up unregisters it (and its task profile).
  if (RelayClassAttr(kSingleton).is(self)) {
    SetClassAttr(kSingleton, py::none());
    py::object prof = RelayClassAttr(kProfile);
    SetClassAttr(kProfile, py::none());
    hopkit::CleanUpIfAny(prof);
  }
  CloseFields();
  // Senders no longer find a dispatcher that has gone.
  py::handle rblCls = _AbsRunnable::PyClass();
  if (pyx::Attr(rblCls, "_AbsRunnable__FwDispRbl", pyx::orValue(py::none())).is(self)) {
    pyx::SetAttr(rblCls, "_AbsRunnable__FwDispRbl", py::none());
  }
  // The kept running answer lets go of the task.
  running_.key = pyx::MemoKey();
  py::object task = running_.task.exchange(py::object()), holder = running_.holder.exchange(py::object());
  _AbsFwService::_CleanUp();
}

}  // namespace qyr
