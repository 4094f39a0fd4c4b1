// What the tasks ask of an application task's agent (`_AppJobEnvoy`) and of a callback task
// object, whose classes the application tasks make two floors up: its own queries read in
// C++, a callback's binding, and the references its clean-up settles. The application tasks
// fill this table when the core library loads; unfilled, every query answers "not the
// runtime's own" (the caller asks by name) and the ring holds nothing, which is what they
// answer for objects of other classes. Need the GIL.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::envoyport {

// The references back to the application's task object that a task's clean-up holds from
// its start to its end (the agent's task object, the envoy, the agent, the configuration).
struct RingHeld {
  py::object task, envoy, agent, jsa;
};

struct Hooks {
  // The agent's state or identity query `name_` as its class defines it (false: ask by name).
  bool (*ownQuery)(py::handle envoy_, PyObject* name_, py::object& out_) = nullptr;
  // Its `isAttachedToFW` and, when attached, its `taskConfig` from one read (false: ask by name).
  bool (*ownAttachedConfig)(py::handle envoy_, bool& attached_, py::object& cfg_) = nullptr;
  // Its `_xtInst` from its slot (false: ask by name).
  bool (*ownXtInst)(py::handle envoy_, py::object& out_) = nullptr;
  // A callback task object's attribute bound without running code (false: ask by name).
  bool (*bindMarked)(py::handle obj_, PyObject* name_, py::object& out_) = nullptr;
  // The clean-up's ring taken at its start and settled at its end.
  void (*takeRing)(py::handle of_, py::handle conn_, RingHeld& held_) = nullptr;
  void (*settleRing)(RingHeld& held_) noexcept = nullptr;
  // A phase callback that is an agent's own marked phase called in C++ (false: call it).
  bool (*callOwnPhase)(py::handle cb_, py::handle args_, py::handle kwargs_, py::object& out_) = nullptr;
};

void Fill(const Hooks& hooks_);

namespace detail {
extern Hooks gHooks;
}

inline bool OwnQuery(py::handle envoy_, PyObject* name_, py::object& out_) {
  auto* f = detail::gHooks.ownQuery;
  return f && f(envoy_, name_, out_);
}
inline bool OwnAttachedConfig(py::handle envoy_, bool& attached_, py::object& cfg_) {
  auto* f = detail::gHooks.ownAttachedConfig;
  return f && f(envoy_, attached_, cfg_);
}
inline bool OwnXtInst(py::handle envoy_, py::object& out_) {
  auto* f = detail::gHooks.ownXtInst;
  return f && f(envoy_, out_);
}
inline bool BindMarked(py::handle obj_, PyObject* name_, py::object& out_) {
  auto* f = detail::gHooks.bindMarked;
  return f && f(obj_, name_, out_);
}
inline bool CallOwnPhase(py::handle cb_, py::handle args_, py::handle kwargs_, py::object& out_) {
  auto* f = detail::gHooks.callOwnPhase;
  return f && f(cb_, args_, kwargs_, out_);
}

// A task's clean-up: the references back to the application's task object no longer owned
// from its start (where the classes are the runtime's own), settled at its end or when
// destroyed (`appjobenvoy` says how).
class RingRefs {
 public:
  RingRefs() = default;
  RingRefs(py::handle of_, py::handle conn_) {
    if (auto* f = detail::gHooks.takeRing) f(of_, conn_, held_);
  }
  RingRefs(RingRefs&&) = default;
  RingRefs& operator=(RingRefs&& o_) noexcept {
    Settle();
    held_ = std::move(o_.held_);
    return *this;
  }
  RingRefs(const RingRefs&) = delete;
  RingRefs& operator=(const RingRefs&) = delete;
  ~RingRefs() { Settle(); }
  void Settle() noexcept {
    if (!held_.envoy) return;
    if (auto* f = detail::gHooks.settleRing) f(held_);
    held_ = RingHeld{};
  }

 private:
  RingHeld held_;
};

}  // namespace qyr::envoyport
