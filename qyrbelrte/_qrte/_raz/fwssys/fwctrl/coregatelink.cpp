#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelink.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_exit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelinkside.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

namespace {

using namespace shortnames;

const pyx::Name kAvailable{"_FwCNIsFwApiAvailable"}, kCurXTask{"_GetCurXTask"}, kErrorFree{"_IsLcErrorFree"};

// Asked on every message sent: the runtime's own connector and manager answer in C++, a
// Python override or stand-in by attribute.
const pyx::Hop<_CoreGateLink> kAvailableHop{"_FwCNIsFwApiAvailable"};
const pyx::Hop<_LcManager> kErrorFreeHop{"_IsLcErrorFree"};

// The lock is held only for the test: a true answer tells the state at that moment and does not
// keep the connector published during the operation that follows.
bool Available(py::handle self_) {
  if (_CoreGateLink* g = kAvailableHop.Native(self_)) return g->_FwCNIsFwApiAvailable();
  return pyx::Truth(pyx::Attr(self_, kAvailable)());
}

// The first of the pair that `_GetCurXTask()` answers.
O CurXTask(py::handle self_) {
  static const pyx::Hop<_LcManager> hop{"_GetCurXTask"};
  // `JoinPair` guarantees a tuple of two, which the unchecked `PyTuple_GET_ITEM` relies on; the
  // borrow takes its own reference because `pair` ends with this function.
  O pair = coregatelinkside::JoinPair(hop.Native(self_) ? O(hop.Native(self_)->_GetCurXTask())
                                                        : O(pyx::Attr(self_, kCurXTask)()));
  return py::reinterpret_borrow<O>(PyTuple_GET_ITEM(pair.ptr(), 0));
}

// The implementation's operation: the lifecycle manager's own in C++, an override or a
// stand-in by name.
template <class Cpp, class... A>
O GateOp(py::handle self_, const pyx::Hop<_LcManager>& hop_, Cpp cpp_, A&&... args_) {
  // `args_` serve only the call by name. The C++ path gets its values through the captures of
  // `cpp_`, so the two must be kept in step.
  if (_LcManager* m = hop_.Native(self_)) return cpp_(*m);
  return pyx::Attr(self_, hop_.name())(std::forward<A>(args_)...);
}

// The stop and the join of a run, counted as it begins and as it ends: what the run kept is
// asked again during them and never answers in a later run.
struct RunBoundary {
  RunBoundary() { pyx::memo::NoteRunBoundary(); }
  ~RunBoundary() { pyx::memo::NoteRunBoundary(); }
  RunBoundary(const RunBoundary&) = delete;
  RunBoundary& operator=(const RunBoundary&) = delete;
};

}  // namespace

_CoreGateLink::_CoreGateLink(std::optional<int64_t> ppass_) : _ICoreGateLink(ppass_) {}
_CoreGateLink::~_CoreGateLink() = default;

void _CoreGateLink::_FwCNSetFwApiLock(py::object lock_) { f_.Set(kL, std::move(lock_)); }

void _CoreGateLink::_FwCNPublishCoreGateLink(py::handle self_, bool bDisconnect_, py::handle disconnectSleepTimespanMS_) {
  O lock = f_.Get(kL);
  if (lock.is_none()) return;
  pyx::HostLockScope hold(lock);
  // A repeated call changes nothing: publishing (`bDisconnect_` false) with the flag already true
  // compares true != false and returns. Withdrawing with the flag true compares true != true, goes
  // on and stores false.
  if (available_.load() != bDisconnect_) return;  // published already, or nothing to withdraw
  available_.store(!bDisconnect_);
  // The callee acquires the installed lock while `hold` still has this one; when both are the same
  // object, only a recursive lock lets the thread pass.
  coregatelinkside::_APSetCoreGateLink(bDisconnect_ ? py::handle(py::none()) : self_, lock);
  if (bDisconnect_ && !disconnectSleepTimespanMS_.is_none())
    pyx::CallAttr(pyx::Attr(pyx::Import("qyrbelrte._qrte._raz.fwssys.fwctrl.coregatelink"), "_JobKit"_n), "SleepMS"_n,
                  disconnectSleepTimespanMS_);
}

bool _CoreGateLink::_FwCNIsFwApiAvailable() const {
  O lock = f_.Get(kL);
  if (lock.is_none()) return false;
  pyx::HostLockScope hold(lock);
  return available_.load();
}

py::object _CoreGateLink::_FwCNIsLcErrorFree(py::handle self_) {
  // Asked per send: the manager's query takes the API lock, the availability needs none.
  _CoreGateLink* g = kAvailableHop.Native(self_);
  // A null `g` sends the availability test through the attribute, so that an override decides;
  // otherwise the flag is read directly.
  if (g ? !g->AvailableFlagNoLock() : !pyx::Truth(pyx::Attr(self_, kAvailable)()))
    return py::bool_(_LcFailure::IsLcErrorFree());
  if (_LcManager* m = kErrorFreeHop.Native(self_)) return py::bool_(m->_IsLcErrorFree());
  return pyx::Attr(self_, kErrorFree)();
}

// A shortcut without attribute calls. An empty result means that no answer was made, not that
// there is an error, and the caller has to ask another way; this happens when the object is not
// accepted as a manager or its type fails the `gate` or `manager` check on the C++ methods used
// here.
std::optional<bool> _CoreGateLink::OwnIsLcErrorFree(py::handle self_) {
  _LcManager* m = pyx::As<_LcManager>(self_, pyx::exactly);
  if (!m) return std::nullopt;
  static pyx::KeepsCpp<2> gate({"_FwCNIsLcErrorFree", "_FwCNIsFwApiAvailable"}, &pyx::BoundType<_CoreGateLink>);
  static pyx::KeepsCpp<1> manager({"_IsLcErrorFree"}, &pyx::BoundType<_LcManager>);
  PyTypeObject* t = Py_TYPE(self_.ptr());
  if (!gate(t) || !manager(t)) return std::nullopt;
  if (!m->AvailableFlagNoLock()) return _LcFailure::IsLcErrorFree();
  return m->_IsLcErrorFree();
}

py::object _CoreGateLink::_FwCNGetLcFailure(py::handle self_) {
  if (!Available(self_)) return _LcFailure::_GetLcFailure();
  static const pyx::Hop<_LcManager> hop{"_GetLcFailure"};
  return GateOp(self_, hop, [](_LcManager& m) { return m._GetLcFailure(); });
}

py::object _CoreGateLink::_FwCNIsXTaskRunning(py::handle self_, py::handle xtUID_) {
  if (!Available(self_)) return py::bool_(false);
  static const pyx::Hop<_LcManager> hop{"_IsXTaskRunning"};
  return GateOp(self_, hop, [&](_LcManager& m) { return O(py::bool_(m._IsXTaskRunning(xtUID_))); }, xtUID_);
}

py::object _CoreGateLink::FwCNGetXTask(py::handle self_, py::handle xtUID_) {
  if (!Available(self_)) return py::none();
  // Id 0 is resolved here and does not reach `_GetXTask`. Availability is tested first, so even id
  // 0 gives none while unpublished.
  if (pyx::Equal(xtUID_, py::int_(0))) return CurXTask(self_);
  static const pyx::Hop<_LcManager> hop{"_GetXTask"};
  return GateOp(self_, hop, [&](_LcManager& m) { return m._GetXTask(xtUID_); }, xtUID_);
}

py::object _CoreGateLink::FwCNGetCurXTask(py::handle self_) {
  if (!Available(self_)) return py::none();
  return CurXTask(self_);
}

py::object _CoreGateLink::FwCNGetCurRcTask(py::handle self_) {
  if (!Available(self_)) return py::none();
  static const pyx::Hop<_LcManager> hop{"_GetCurRcTask"};
  return GateOp(self_, hop, [](_LcManager& m) { return m._GetCurRcTask(); });
}

py::object _CoreGateLink::FwCNStopQyrFW(py::handle self_) {
  if (!Available(self_)) return py::bool_(false);
  static const pyx::Hop<_LcManager> hop{"_StopFW"};
  // Nothing kept in the run answers after its stop (counted also when the stop raises).
  const RunBoundary ended;
  // The return value is built before `ended` is destroyed, so the second boundary is counted after
  // the stop has finished.
  return GateOp(self_, hop, [](_LcManager& m) { return m._StopFW(); });
}

py::object _CoreGateLink::FwCNJoinQyrFW(py::handle self_) {
  if (!Available(self_)) return py::bool_(false);
  // The exit waits for a join under way (it only stops the framework then).
  lcexit::_LcRequestMark underWay(lcexit::ERequest::eJoin);
  static const pyx::Hop<_LcManager> hop{"_JoinFW"};
  // Locals are destroyed in reverse order, so the closing boundary is counted before the
  // `underWay` mark ends.
  const RunBoundary ended;
  return GateOp(self_, hop, [](_LcManager& m) { return m._JoinFW(); });
}

py::object _CoreGateLink::FwCNJoinTasks(py::handle self_, py::handle tasks_, py::handle timeout_) {
  if (!Available(self_)) return py::make_tuple(0, py::none());
  static const pyx::Hop<_LcManager> hop{"_JoinTasks"};
  // True selects tasks, as false selects processes in `FwCNJoinProcesses`. `JoinPair` lets an
  // implementation called by name answer any iterable of two values; another length raises
  // ValueError.
  return coregatelinkside::JoinPair(GateOp(self_, hop, [&](_LcManager& m) { return m.__JoinXUnits(true, tasks_, timeout_); },
                                           tasks_, py::arg("timeout_") = timeout_));
}

py::object _CoreGateLink::FwCNJoinProcesses(py::handle self_, py::handle procs_, py::handle timeout_) {
  if (!Available(self_)) return py::make_tuple(0, py::none());
  static const pyx::Hop<_LcManager> hop{"_JoinProcesses"};
  return coregatelinkside::JoinPair(GateOp(self_, hop, [&](_LcManager& m) { return m.__JoinXUnits(false, procs_, timeout_); },
                                           procs_, py::arg("timeout_") = timeout_));
}

py::object _CoreGateLink::FwCNTerminateProcesses(py::handle self_, py::handle procs_) {
  if (!Available(self_)) return py::int_(0);
  static const pyx::Hop<_LcManager> hop{"_TerminateProcesses"};
  return GateOp(self_, hop, [&](_LcManager& m) { return m._TerminateProcesses(procs_); }, procs_);
}

void _CoreGateLink::_CoreGateLinkCleanUp() {
  O lock = f_.Get(kL);
  if (lock.is_none()) return;
  // The withdrawal must come before the lock is dropped: without a lock `_FwCNPublishCoreGateLink`
  // returns at once and the connector would stay at the access point. None can stand for self
  // because a withdrawal does not use it.
  _FwCNPublishCoreGateLink(py::none(), true);
  f_.Set(kL, py::none());
  available_.store(false);
}

void _CoreGateLink::_CleanUpByOwnerRequest() {
  _CoreGateLinkCleanUp();
  _ICoreGateLink::_CleanUpByOwnerRequest();
}

}  // namespace qyr
