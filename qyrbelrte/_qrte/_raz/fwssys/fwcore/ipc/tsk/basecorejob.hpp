// The abstract framework task: what the task layer reads of every framework task so far.
// A small form: each member answers its neutral value (none, false) until a task class
// overrides it, in C++ or, through the trampoline, in Python.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _AbsCoreJob : public _AbsSlotsObject {
 public:
  _AbsCoreJob() = default;
  ~_AbsCoreJob() override;

  // The host thread that runs the task (or that it encloses); none while it has none.
  virtual py::object dHThrd();
  // The execution unit (runnable or application-task unit); none when it has none.
  virtual py::object dxUnit();
  // False while the task is invalid (cleaned up); else the answer of its badge.
  virtual bool isEnclosingPyThread();
  // The badge (`_JobEmblem`); none once the task is cleaned up.
  virtual py::object jobEmblem();
  // The task's state mutex (a `_Mutex`); none while it has none.
  virtual py::object _tstMtx();
};

// Trampoline: Python subclasses override the members with properties (or plain class
// attributes) of the same names.
template <class T = _AbsCoreJob>
class PyAbsCoreJobT : public PyAbsSlotsObjectT<T> {
 public:
  using PyAbsSlotsObjectT<T>::PyAbsSlotsObjectT;
  py::object dHThrd() override { return Prop("dHThrd", [this] { return T::dHThrd(); }); }
  py::object dxUnit() override { return Prop("dxUnit", [this] { return T::dxUnit(); }); }
  bool isEnclosingPyThread() override {
    if (py::object v = pyx::PropertyOverride<T>(this, "isEnclosingPyThread")) return pyx::Truth(v);
    return T::isEnclosingPyThread();
  }
  py::object jobEmblem() override { return Prop("jobEmblem", [this] { return T::jobEmblem(); }); }
  py::object _tstMtx() override { return Prop("_tstMtx", [this] { return T::_tstMtx(); }); }

 private:
  template <class F>
  py::object Prop(const char* name, F fallback) {
    if (py::object v = pyx::PropertyOverride<T>(this, name)) return v;
    return fallback();
  }
};

}  // namespace qyr
