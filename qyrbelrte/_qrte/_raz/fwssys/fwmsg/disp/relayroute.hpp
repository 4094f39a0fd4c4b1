// What the full way of one send found, step by step, for the route that the send's caller
// may keep for the next send to the same receiver (`fwmt/api/letterroute.hpp`). The caller
// arms the record before the send; each step of the way notes, on the sending thread, that
// it went its own C++ way (and the objects it reached), the dispatch notes the one push it
// made. The caller keeps a route only from a record that every step completed: what the
// route then does is what this send did. Needs the GIL.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobviewport.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::letterview {
class Image;
}

namespace qyr::relayroute {

// The steps of the way, each noted where it took the runtime's own C++ way.
enum Step : uint32_t {
  kPost = 1u << 0,      // the message manager's own class and send operation
  kChecked = 1u << 1,   // the checks of a plain send, every query answered in C++
  kBuilt = 1u << 2,     // the message built by the runtime's own classes, without payload or with the gate's own
  kHandOver = 1u << 3,  // the user task's own class and hand-over
  kAppJob = 1u << 4,    // the sender's connection reached in C++
  kLink = 1u << 5,      // the connection's send to the driving runnable in C++
  kRunnable = 1u << 6,  // the runnable's send to the dispatcher in C++
  kPushed = 1u << 7,    // the dispatch: one receiver, its own push of the message's image, accepted
  kAll = (1u << 8) - 1,
};

// The classes whose version tags a route stands under, as many as a send's way reaches.
constexpr int kMaxClasses = 12;

struct Record {
  // Set by the caller around one send; a second send within it (from Python that a step
  // ran) spoils the record.
  bool armed = false;
  bool spoiled = false;
  int sends = 0;
  uint32_t steps = 0;
  // The checks' answers: the sender and the receiver (their facades and what the facades'
  // walks found), their ids.
  py::object sndXT, sndID, rcvXT, rcvID;
  appjobview::Kept sndKept, rcvKept;
  // The dispatch: the dispatcher, the target, its agent's task id, the receiving runnable,
  // the target's callback, the image pushed and whether it carried a payload.
  py::object dispatcher, target, atid, receiver, callback;
  std::shared_ptr<const letterview::Image> image;
  bool payload = false;
  // A broadcast's record (armed so by its caller): the checks note the sender alone, the
  // dispatch every target it pushed into, in its order.
  bool broadcast = false;
  struct Leg {
    py::object target, atid, receiver;
  };
  std::vector<Leg> fan;
  // The classes reached on the way and their version tags as the step read them (0: none
  // valid, which keeps no route).
  std::array<PyTypeObject*, kMaxClasses> classes{};
  std::array<unsigned int, kMaxClasses> tags{};
  int nClasses = 0;
};

// This thread's record.
Record& Now();
// A step noted (only while a record is armed; the class of `via_` kept with its tag).
inline bool Armed() { return Now().armed; }
void Note(Step step_, py::handle via_ = py::handle());
// The class of `obj_`, or the class `t_`, added to the record's classes.
void NoteClass(py::handle obj_);
void NoteType(PyTypeObject* t_);

// Arms this thread's record for one send and disarms it at the scope's end (a record is
// armed once: a nested arming leaves it as it is).
class Arm {
 public:
  explicit Arm(bool broadcast_ = false);
  ~Arm();
  Arm(const Arm&) = delete;
  Arm& operator=(const Arm&) = delete;
  // The record, complete: every step of one send noted.
  const Record* Complete() const;

 private:
  bool mine_ = false;
};

// A kept fan-out that pushed into some of its receivers and was refused by the next hands the
// message to the full dispatch for the rest: the targets it served, which that dispatch
// leaves out (taken by the first dispatch that reads them).
struct Served {
  const std::vector<PyObject*>* targets = nullptr;
};
Served& ServedNow();

}  // namespace qyr::relayroute
