// The start of a host thread made for a task, without the host's rescan of every live
// thread's state lock at each start.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::hostboot {

// Prepares a host thread that has not started yet (of the host's own `Thread` class) so
// that its start files its state lock as the host does, but without the host's scan of the
// module's shutdown set (one look at the lock of every live thread that is not a daemon, at
// every start). The scan only takes out the locks of threads that ended unseen; the host's
// next scan (any other start or end it sees) still does that. A thread of another class,
// a class or an instance that overrides the step, or a host without these internals is
// left as it is.
void SkipShutdownRescan(py::handle thread_);

// A one-shot method on an instance that the host's own code calls by name: `def_` bound to a
// weak reference of `obj_` (no cycle through the instance's dictionary), put under `name_`
// into the instance's dictionary `dict_`; its call takes the entry out again first. False
// with the host's error set where it could not be put.
bool PutOwnEntry(PyObject* dict_, PyObject* obj_, PyObject* name_, PyMethodDef* def_);
// The instance that a one-shot method's weak reference `ref_` names; null with a
// RuntimeError ("the <what_> is gone") once it has gone.
PyObject* OwnEntrySelf(PyObject* ref_, const char* what_);

}  // namespace qyr::hostboot
