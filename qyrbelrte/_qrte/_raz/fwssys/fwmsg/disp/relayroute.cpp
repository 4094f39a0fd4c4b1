/*
 * Gathers, in one record per thread, the evidence that a send went its expected way. `Arm` clears
 * and opens the record, the `Note` functions add steps and classes while it is open, and
 * `Complete` hands it out only when nothing is lacking.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroute.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"
#include "qyrbelrte/_qrte/pyx/pyxthread.hpp"

namespace qyr::relayroute {

namespace {
thread_local pyx::ThreadHeap<Record> tRecord;
thread_local Served tServed;
}  // namespace

Record& Now() { return *tRecord; }

Served& ServedNow() { return tServed; }

void NoteClass(py::handle obj_) {
  if (obj_) NoteType(Py_TYPE(obj_.ptr()));
}

void NoteType(PyTypeObject* t) {
  Record& r = Now();
  if (!r.armed || !t) return;
  for (int i = 0; i < r.nClasses; ++i)
    if (r.classes[i] == t) return;
  // Repeats returned above, so only distinct classes count: twelve fit, a thirteenth spoils the
  // record.
  if (r.nClasses >= kMaxClasses) {
    r.spoiled = true;
    return;
  }
  r.tags[r.nClasses] = pyx::memo::TypeTag(t);
  r.classes[r.nClasses++] = t;
}

void Note(Step step_, py::handle via_) {
  Record& r = Now();
  if (!r.armed) return;
  r.steps |= step_;
  if (via_) NoteClass(via_);
}

Arm::Arm(bool broadcast_) {
  Record& r = Now();
  if (r.armed) {
    r.spoiled = true;  // a send within a send: neither keeps a route
    return;
  }
  mine_ = true;
  r.armed = true;
  r.spoiled = false;
  r.sends = 0;
  r.steps = 0;
  r.nClasses = 0;
  r.payload = false;
  r.broadcast = broadcast_;
  r.fan.clear();
}

Arm::~Arm() {
  // A nested arming must not close the outer send's record.
  if (!mine_) return;
  // Nothing of the send stays held past it.
  Record& r = Now();
  r.armed = false;
  r.sndXT = r.sndID = r.rcvXT = r.rcvID = py::object();
  r.dispatcher = r.target = r.atid = r.receiver = r.callback = py::object();
  r.image.reset();
  r.broadcast = false;
  r.fan.clear();
}

const Record* Arm::Complete() const {
  const Record& r = Now();
  // One missing step is enough for null: without kLink the steps are 0xDF, not 0xFF. The pointer
  // is to the thread's record, which the destructor empties, so it is for use within this scope.
  if (!mine_ || r.spoiled || r.sends != 1 || r.steps != kAll) return nullptr;
  return &r;
}

}  // namespace qyr::relayroute
