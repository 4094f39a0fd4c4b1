// A task's `isRunning` kept between calls where every change of the answer is counted: the
// runtime's own predicate of the task's class, read from the runtime's own state holder,
// under the run, the class's version tag and the task state count (`jobstate::Epoch`). It
// stands only for the very task and holder it was read with; the keeper decides whether
// it holds them strongly or weakly. Under the GIL.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

class _AbsCoreJob;

struct KeptRunning {
  pyx::AnyThreadRef task, holder;
  _AbsCoreJob* job = nullptr;
  pyx::MemoKey key;
  bool answer = false;
  // The key for a task of class `t_` now.
  static pyx::MemoKey KeyNow(PyTypeObject* t_) { return pyx::MemoKey::Now().Type(t_).Count(jobstate::Epoch()); }
};

}  // namespace qyr
