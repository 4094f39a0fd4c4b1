#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkcondition.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

constexpr const char* kForkconditionModule = "qyrbelrte._qrte._raz.fwssys.fwmp.forkcondition";

// The classes the checks and the set-up use, read from the module at each use (the host's
// process class comes at its first use).
py::object ForkStateClass() { return pyx::EnumClass<_EPState>(); }
py::handle ConditionModule() {
  static pyx::OnceObject mod;
  return mod.Get([] { return py::reinterpret_borrow<py::object>(pyx::Import(kForkconditionModule)); });
}
py::object HostProcessClass() { return pyx::Attr(ConditionModule(), "_PyProcess"_n); }
py::object MutexClass() { return pyx::Attr(ConditionModule(), "_Mutex"_n); }
py::object AtomicIntClass() { return pyx::Attr(ConditionModule(), "_AtomicInteger"_n); }

std::shared_ptr<_AtomicInteger> Counter(py::handle st_) {
  if (st_.is_none()) return nullptr;
  return st_.cast<std::shared_ptr<_AtomicInteger>>();
}

std::optional<_EPState> ForkStateOf(py::handle v_) {
  if (!PyLong_Check(v_.ptr())) return std::nullopt;
  return static_cast<_EPState>(pyx::IndexAsInt64(v_));
}

}  // namespace

namespace forkcondition {
py::object StateObject(_EPState s_) { return pyx::EnumObject(s_); }
}  // namespace forkcondition

_ForkCondition::_ForkCondition(py::handle xpState_, py::handle hostProc_, py::handle mtx_) {
  py::object state = xpState_.is_none() ? forkcondition::StateObject(_EPState::ePInitialized)
                                        : py::reinterpret_borrow<py::object>(xpState_);
  // The checks run in this order; the first refusal ends the construction.
  if (!_GeneralTools::_IsInstance(state, ForkStateClass(), true) ||
      (!hostProc_.is_none() && !_GeneralTools::_IsInstance(hostProc_, HostProcessClass(), true)) ||
      (!mtx_.is_none() && !_GeneralTools::_IsInstance(mtx_, MutexClass(), true))) {
    CleanUp();
    return;
  }
  py::object mtx = mtx_.is_none() ? MutexClass()() : py::reinterpret_borrow<py::object>(mtx_);
  f_.Set(kH, py::reinterpret_borrow<py::object>(hostProc_));
  bA_.store(mtx_.is_none() ? 1 : 0);
  bM_.store(0);
  f_.Set(kMa, mtx);
  f_.Set(kSt, AtomicIntClass()(py::int_(pyx::IndexAsInt64(state))));
}

std::pair<std::optional<_EPState>, bool> _ForkCondition::ReadState() {
  std::shared_ptr<_AtomicInteger> st = Counter(f_.Get(kSt));
  if (!st) return {std::nullopt, false};
  std::optional<_EPState> state = ForkStateOf(st->value());
  py::object h = f_.Get(kH);
  const bool alive = !h.is_none() && pyx::Truth(pyx::CallAttr(h, "is_alive"_n));
  if (state) CheckAM(alive, *state);
  return {state, alive};
}

py::object _ForkCondition::GetPStateID() {
  if (!isValid()) return py::none();
  _LockKitHold hold(f_.Get(kMa));
  auto [state, alive] = ReadState();
  return state ? forkcondition::StateObject(*state) : py::object(py::none());
}

py::tuple _ForkCondition::GetStateAndLiveness() {
  if (!isValid()) return py::make_tuple(py::none(), false);
  _LockKitHold hold(f_.Get(kMa));
  auto [state, alive] = ReadState();
  return py::make_tuple(state ? forkcondition::StateObject(*state) : py::object(py::none()), alive);
}

py::object _ForkCondition::SetGetPStateID(py::handle eNewStateID_) {
  if (!isValid()) return py::none();
  _LockKitHold hold(f_.Get(kMa));
  if (!_GeneralTools::_IsInstance(eNewStateID_, ForkStateClass(), true)) return py::none();
  auto [state, alive] = ReadState();
  if (!state) return py::none();
  const std::optional<_EPState> wanted = ForkStateOf(eNewStateID_);
  if (wanted && *state != *wanted) {
    std::shared_ptr<_AtomicInteger> st = Counter(f_.Get(kSt));
    if (!st) return py::none();
    st->SetValue(py::int_(static_cast<int32_t>(*wanted)));
    state = ForkStateOf(st->value());
    if (!state) return py::none();
  }
  CheckAM(alive, *state);
  return forkcondition::StateObject(*state);
}

void _ForkCondition::CheckAM(bool alive_, _EPState cur_) {
  const bool implied = forkcondition::IsPStarted(cur_) && !forkcondition::IsPTerminated(cur_);
  int8_t was = bM_.load();
  while (was >= 0 && !bM_.compare_exchange_weak(was, alive_ != implied ? 1 : 0)) {
  }
}

void _ForkCondition::_UnsetHostProcess() {
  // Under the mutex: a state operation that has the process object in hand is through
  // with it when this returns, so the owner may close it then.
  _LockKitHold hold(f_.Get(kMa));
  f_.Set(kH, py::none());
}

void _ForkCondition::_CleanUp() {
  if (!isValid()) return;
  if (bA_.load() == 1) {
    py::object mtx = f_.Get(kMa);
    static const pyx::Hop<_Mutex> cleanUp("CleanUp");
    if (_Mutex* m = cleanUp.Native(mtx)) static_cast<_AORoot&>(*m).CleanUp();
    else if (!mtx.is_none()) pyx::CallAttr(mtx, cleanUp.name());
  }
  if (std::shared_ptr<_AtomicInteger> st = Counter(f_.Get(kSt))) st->CleanUp();
  for (Field i : {kH, kMa, kSt}) f_.Set(i, py::none());
  bA_.store(-1);
  bM_.store(-1);
}

}  // namespace qyr
