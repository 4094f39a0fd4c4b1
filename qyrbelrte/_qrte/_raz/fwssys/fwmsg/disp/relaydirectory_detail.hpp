// Helpers shared by the core files of the dispatch registry module.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corelettertop.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::relaydir {

inline py::object Borrow(py::handle v_) { return py::reinterpret_borrow<py::object>(v_); }

// The dispatch-agent interface and the message-header interface, looked up once.
py::handle DispAgentClass();
py::handle LetterHeaderClass();

// An agent's or a header's query, read by attribute; what it raises passes.

// An agent's queries: in C++ for a runnable whose class keeps them, else by attribute.
// `AgentOperating` is the dispatcher's own test before a push (and after a refused one);
// `TargetAgentOperating` the test of a target's validity.
bool AgentOperating(py::handle agent_);
// With `kept_` (a stored target's), an answer kept there stands for a read of the agent.
bool TargetAgentOperating(py::handle agent_, KeptOperating* kept_ = nullptr);

// For its scope on this thread (one dispatch: the registry's look-up and the tests before
// each receiver's push) a runtime runnable's own `_isOperating` is read once per receiver:
// the target's validity tests reuse that answer while no task state, lifecycle mode or cease
// change has been counted since (`jobstate::Epoch`), and the dispatcher's test before the
// push takes it and drops it, so that a test after the push reads the runnable again. A
// Python `_isOperating` is asked at every test. A nested scope uses the outer one. GIL held.
class OperatingPerDispatch {
 public:
  OperatingPerDispatch();
  ~OperatingPerDispatch();
  OperatingPerDispatch(const OperatingPerDispatch&) = delete;
  OperatingPerDispatch& operator=(const OperatingPerDispatch&) = delete;
};
// The answers this thread keeps now (none outside a dispatch): for tests.
int OperatingKeptNow();
// The queries of the runtime's own framework header that a look-up asks for its index and
// again for each card's rule (the front end's class, the don't-care answers of the cluster,
// label and receiver, the broadcast flag): each asked at its first use, as the rule asks
// it, and answered from then on for the look-up. The header's fields do not change.
class OwnHeaderReads {
 public:
  using HF = _CoreLetterHeader::Field;
  explicit OwnHeaderReads(const _CoreLetterHeader& in_) : in_(in_) {}
  const _CoreLetterHeader& Header() const { return in_; }
  PyObject* FrontClass() {
    if (!front_) front_ = msgids::Front().cls.ptr();
    return front_;
  }
  bool DontCare(HF f_) {
    const unsigned bit = f_ == HF::kCluster ? 1u : f_ == HF::kLabel ? 2u : 4u;
    if (!(known_ & bit)) {
      if (in_.IsDontCareField(f_, FrontClass())) answers_ |= bit;
      known_ |= bit;
    }
    return (answers_ & bit) != 0;
  }
  bool Broadcast() {
    if (!(known_ & 8u)) {
      if (in_.isBroadcastMsg()) answers_ |= 8u;
      known_ |= 8u;
    }
    return (answers_ & 8u) != 0;
  }

 private:
  const _CoreLetterHeader& in_;
  PyObject* front_ = nullptr;
  unsigned known_ = 0, answers_ = 0;
};

bool AgentFlag(py::handle agent_, const char* name_);  // `_isFwAgent`, `_isXTaskAgent`
py::object AgentTaskID(py::handle agent_);

}  // namespace qyr::relaydir
