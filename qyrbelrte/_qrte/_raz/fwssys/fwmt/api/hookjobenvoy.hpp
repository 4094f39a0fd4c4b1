// Callback-defined task agents: the task agents that the API gate makes for a task defined
// by plain functions. `_RCTAgentBase` (no base, six slots) turns the functions into a
// callback set, a task configuration and a task mirror (`_EvaluateCtor`), records them
// (`_SetUpBase`) and serves the front end's callback-task object through its `_Rc*`
// operations; `_RCTAgent` / `_RCMTAgent` join it with the task facade `_XTask` /
// `_XMainTask` (whose instance dictionary holds the facade's agent and the phase operations
// hidden on one agent) and forward the four phase callbacks to its phase adapters.
// `_RCTaskProfile` is the read-only, live profile view over the task's configuration.
//
// An agent is valid while it holds a task mirror. No lock: the fields are written during
// construction and by the clean-up, which may run on another thread; so every operation
// reads each field it uses once and answers its invalid value when that is none.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::hookjobenvoy {

// Make the classes in the module `m_` being loaded.
py::object MakeTaskProfileClass(py::handle m_);
py::object MakeAgentBaseClass(py::handle m_);
py::object MakeAgentClass(py::handle m_, py::handle base_, bool bMain_);
// `cls_(*args_)` made in C++ for an agent class (or a subclass) that keeps the class's own
// constructor, the host's object creation and plain metaclass, with all fourteen arguments
// in a tuple; false, and nothing done, for any other call.
bool NewAgent(py::handle cls_, py::handle args_, py::object& out_);

// Whether `v_` is the runtime's override marker, its class keeping the `__get__` it was made
// with (it binds to a method, as a function does).
bool IsOwnMarker(PyObject* v_);
// `getattr(obj_, name_)` where the object's class decides it without running code and its
// attribute is a function or the runtime's marker: the instance's own value under the name,
// else the attribute bound to the object as their own binding does (into `out_`). False
// (nothing looked up) otherwise: a class with its own look-up, a data descriptor, any other
// attribute, no attribute.
bool BindMarked(py::handle obj_, PyObject* name_, py::object& out_);
// BindMarked without the binding: where it would bind, the class's attribute itself into
// `out_` and `unbound_` set (the bound method is never none and answers its attributes from
// that attribute); the instance's own value otherwise.
bool FindMarked(py::handle obj_, PyObject* name_, py::object& out_, bool& unbound_);

// The receiver's end of a message's route, kept by the receiving runnable: the agent a
// message's adapter was called on, when its class and instance kept both adapters and its
// detached query, it was attached and its callback set gave the message callback. The next
// message goes to that callback directly while the key holds: the route epoch
// (`pyx::memo::RouteEpoch`: links, task states, a run's start and end), the version tags of
// the agent's class, of its callback set's class and of the classes the runnable read the
// agent through, and the agent's own dictionary as it was (a member put on the instance is
// called). Verify mode asks the adapter's checks afresh at each hit. Under the GIL, on the
// receiving task's thread.
class KeptDelivery {
 public:
  KeptDelivery() = default;
  KeptDelivery(const KeptDelivery&) = delete;
  KeptDelivery& operator=(const KeptDelivery&) = delete;
  // The message handed to the kept agent's callback (its answer in `result_`); false, nothing
  // called, where nothing is kept or the key moved (the full way then). `freshXt_`: in verify
  // mode, the agent the full way reads now (compared with the kept one).
  bool Deliver(py::handle msg_, py::object& result_, py::handle freshXt_);
  bool kept() const { return kept_; }
  ~KeptDelivery() { Drop(); }
  // Before the full way: the count it may be kept under (read before the way's first look),
  // and the classes it passes on the way to the agent (`via_`, `via2_`: the objects the
  // agent was read through).
  void Begin(uint64_t epoch_, py::handle via_, py::handle via2_);
  void Drop();

 private:
  friend bool ProcessExternalMessage(py::handle xt_, py::handle msg_, py::object& result_, KeptDelivery* keep_);
  void Learn(py::handle agent_, py::handle cbc_);

  uint64_t epoch_ = 0, begun_ = 0;
  bool kept_ = false;
  pyx::AnyThreadRef xt_;  // weakly
  static constexpr int kTypes = 4;
  PyTypeObject* types_[kTypes] = {};  // held while kept
  unsigned int tags_[kTypes] = {};
  PyTypeObject* seen_[2] = {};  // the classes `Begin` read, tags in `seenTags_`
  unsigned int seenTags_[2] = {};
  uint64_t mark_ = 0;
};

// `xt_.ProcessExternalMessage(msg_)` for an agent whose class and instance keep the
// runtime's own method and the base's `_RcProcExtMsg`: the phase adapter called in C++,
// its answer in `result_`. False (nothing called) for any other object: the caller asks it
// through Python. With `keep_`, a call made to the message callback is kept there.
bool ProcessExternalMessage(py::handle xt_, py::handle msg_, py::object& result_, KeptDelivery* keep_ = nullptr);

// `cb_(*args_, **kwargs_)` for `cb_` an agent's own marked phase (`SetUpXTask`, `RunXTask`,
// `TearDownXTask` bound to the agent) whose marker is still the one its class was made with
// and whose class and instance keep the base's adapter: the adapter called in C++, as the
// marker's call reaches it, its answer in `out_`. False (nothing called) for anything else:
// the caller calls `cb_` through Python. `args_` a tuple or null, `kwargs_` a dict or null.
bool CallOwnPhase(py::handle cb_, py::handle args_, py::handle kwargs_, py::object& out_);

// A task's clean-up: the agent's callback-task object (which owns the agent) no longer owned,
// where the agent's class keeps the base's slot for it. The reference let go (empty for none)
// is answered, for the caller to drop last.
py::object LoosenTaskInstance(py::handle agent_);
// The agent's slot for its callback-task object, read in place (null where the agent has none).
PyObject** TaskInstancePlace(py::handle agent_);

}  // namespace qyr::hookjobenvoy
