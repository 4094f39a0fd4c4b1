// User task: the runtime side of one application task, made by the task's agent. Its
// construction checks the agent, the framework's state and the configuration with the
// application's callbacks, books the task id, names the task, makes (or adopts) the task's
// mirror and connection and registers a main task once for the life of the process; a
// refusal is reported (or, while the framework stops, silent) and leaves the object
// invalid. While the mirror reports its connection as connected, queries and operations go
// to the connection; afterwards they are answered from the mirror.
//
// The two fields are written by the constructor only. The main-task mark is the class
// attribute `_AppJob__sgltnID`; a construction reserves it (under a leaf lock) when it
// passes the main-task rule and sets it when the task is complete, so that of two main
// tasks made at once only one passes; a construction that fails later frees it. Every
// member needs the GIL and runs on the caller's thread without a lock of its own.
#pragma once

#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/backref.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _AppJob : public _IAppJob {
 public:
  enum Field : size_t { kUtm, kXf, kFieldCount };

  _AppJob() = default;
  // The construction proper, with the Python object (its class names the object in the
  // connection-failure report).
  void Construct(py::handle self_, py::handle uta_, py::handle xtCfg_);

  // The application's task object as its object, also once loosened.
  py::object Get(Field i_) const { return i_ == kXf ? backref::Tight(f_.Get(i_)) : f_.Get(i_); }
  // The task's clean-up: the application's task object (which owns this one through its
  // agent) no longer owned. The reference let go is answered, for the caller to drop last.
  py::object LoosenFacade() {
    py::object v = f_.Get(kXf), loose = backref::Loosen(v);
    return loose.is(v) ? py::object() : f_.Exchange(kXf, std::move(loose));
  }
  // Whether the application's task object field holds `obj_` itself (not loosened).
  bool HoldsFacade(py::handle obj_) const { return f_.Get(kXf).ptr() == obj_.ptr(); }
  // The same clean-up for a task object about to die: the field let go (none from here on,
  // as a loosened one reads once its object is gone). The reference is answered.
  py::object TakeFacade() { return f_.Exchange(kXf, py::none()); }
  bool isValid() const { return !f_.IsNone(kUtm); }
  bool isConnected() const;
  // The connection while the mirror reports it connected, else none.
  py::object utConn() const;

  // The mirror and the connection as one read of them gives them (the connection none
  // while the mirror reports none); `kept` when the mirror is exactly the runtime's, whose
  // answers a caller may keep for the queries of one step (a mirror of another class is
  // asked at each query).
  struct Link {
    py::object mirror, conn;
    bool kept = false;
  };
  // `askOther_` false: a mirror of another class is not asked (the answer not kept then,
  // its connection left none).
  Link LinkNow(bool askOther_ = true) const;

  // ---- queries ------------------------------------------------------------------------
  // A state predicate: with a connection the connection's property `connName_`, without
  // one the mirror's `mirrorName_` (none: false).
  bool State(const char* connName_, const char* mirrorName_) const { return StateVia(LinkNow(), connName_, mirrorName_); }
  bool StateVia(const Link& l_, const char* connName_, const char* mirrorName_) const;
  bool _isTerminated() const;
  bool _isTerminating() const;
  py::object _taskConfig() const { return TaskConfigVia(LinkNow()); }
  py::object TaskConfigVia(const Link& l_) const;
  py::object _currentError() const;
  int64_t _curRunPhaseIterationNo() const;
  // The mirror's property `name_`, none when invalid; `Of` for the mirror as read.
  py::object MirrorValue(const char* name_) const { return MirrorValueOf(Get(kUtm), name_); }
  static py::object MirrorValueOf(py::handle mirror_, const char* name_);
  bool _isSyncTask() const;
  bool _isErrorFree() const;
  bool _isFatalErrorFree() const;

  // ---- operations ----------------------------------------------------------------------
  py::object _Start(py::args args_, py::kwargs kwargs_);
  py::object _Stop(py::handle bCancel_, py::handle bCleanupDriver_);
  py::object _Join(py::handle timeout_);
  bool _SelfCheck();
  std::string _ToString(py::handle self_, bool bCompact_);
  void _DetachFromFW();
  py::object _GetTaskOwnedData(py::handle bDeser_);
  void _SetTaskOwnedData(py::handle tskData_, py::handle bSer_);
  py::object _ClearCurrentError();
  void _SetTaskError(py::handle bFatal_, py::handle errMsg_, py::handle errCode_);
  py::object _TriggerQueueProcessing(py::handle bExtQueue_);
  // `knownUID_`: the sender's id as the message manager read it in this send, after it found
  // the facade attached; given, neither is asked again. `built_`: `xmsg_` is a message the
  // message manager built in this send, exactly the runtime's over its own header, of the
  // inter-task channel, that nothing else has seen (its kind is not tested again).
  static py::object _SendXMsg(py::handle tx_, py::handle xmsg_, py::handle knownUID_ = py::handle(),
                              bool built_ = false);

  // The default-callback test: the first part of the callable's qualified name is one of
  // the two default classes' names.
  static bool IsDefaultCallback(py::handle callback_);

  int _GcVisit(visitproc visit, void* arg) const { return f_.Visit(visit, arg); }
  void _GcClear() { f_.Clear(); }

 private:
  pyx::RefFields<kFieldCount> f_;
};

}  // namespace qyr
