// Message manager: `_LetterPostCore`, the static class through which an application task
// (or the front end through the API gate) sends a message to one task or broadcasts it.
// A request runs on the caller's thread: the ordered checks (the sender is the calling
// thread's application task; receiver, label, cluster and payload are tested, each refusal
// reported with its own code or silent where the runtime cannot take messages), the label
// and cluster test against the process-wide cluster map, the build of the message with a
// fresh unique number, and its hand-over to the sending task, which passes it on to the
// dispatcher. Both entry points answer the message's unique id, or 0.
//
// Locks: the class lock `__ma` (a recursive lock of the host, for the life of the process)
// is held only around the cluster map's membership test and its automatic extension, and
// the map's own lock inside it, so that the test and the extension are one step for every
// user of the map. Nothing else is held from one step to the next. Needs the GIL.
#pragma once

#include <chrono>
#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

// How long a send may wait for room in its receiver's queue and the dispatcher's back log
// (none: it does not wait, the default; nanoseconds::max(): no limit).
using SendWait = std::optional<std::chrono::nanoseconds>;

struct _LetterPostCore {
  // `maxWTime_` (keyword-only in Python: four positional arguments, as the send always took):
  // none (no wait), or the longest wait for room (an int in milliseconds, a float in seconds;
  // 0: no wait; a span too long to hold: no limit).
  static py::object _SendXMsg(py::handle rcvID_, py::handle lblID_, py::handle clrID_, py::handle payload_,
                              py::handle maxWTime_ = py::none());
  // `_SendXMsg` for a caller that has just found messaging enabled.
  static py::object SendEnabled(py::handle rcvID_, py::handle lblID_, py::handle clrID_, py::handle payload_,
                                SendWait wait_ = std::nullopt);
  static py::object _BroadcastXMsg(py::handle lblID_, py::handle clrID_, py::handle payload_);
  // The pair (message, sending task), or the module's refusal pair (none, none).
  static py::object ProcSendRequest(py::handle lblID_, py::handle clrID_, py::handle rcvID_, py::handle payload_,
                                    bool bInternal_, bool bBroadcast_);

  static py::handle PyClass();
  // The refusal pair `_failedTuple`, one object for every refusal.
  static py::handle FailedTuple();
};

namespace letterpost {
// The label and cluster test (`__HelperA`): user-defined ids (or the don't-care id where
// allowed) that the cluster map holds as a pair, or adds when clusters are created
// automatically. Reports nothing.
bool HelperA(py::handle lbl_, py::handle clr_, bool bDontCareLbl_, bool bDontCareClr_, bool bBcast_ = false);
// The same with the front end's ids as the request read them at its start.
bool HelperA(py::handle lbl_, py::handle clr_, bool bDontCareLbl_, bool bDontCareClr_, bool bBcast_,
             const msgids::FrontIds& front_);
// Why `HelperA` refused the pair: which of label and cluster, and why (for the refusal's line).
std::string IdRefusalWhy(py::handle lbl_, py::handle clr_, bool bDontCareLbl_, bool bDontCareClr_, bool bBcast_,
                         const msgids::FrontIds& front_);
// What the checks of one request leave: the message (empty when refused), the sending
// task, and its id when the checks found the task attached in this request (else none).
// `own`: the message is exactly the runtime's over its own header, built in C++ in this
// request on the inter-task channel (nothing else has seen it).
struct Built {
  py::object msg, sndXT, sndID;
  bool attached = false;
  bool own = false;
};
// The checks and the build of one request (`__HelperB`): the pair (message, sending task),
// or the refusal pair.
py::object HelperB(py::handle lblID_, py::handle clrID_, py::handle rcvID_, py::handle payload_, bool bInternal_,
                   bool bBroadcast_);
Built CheckAndBuild(py::handle lblID_, py::handle clrID_, py::handle rcvID_, py::handle payload_, bool bInternal_,
                    bool bBroadcast_);
// A send as the agents of callback tasks make it: `_LetterPostCore._SendXMsg(rcvID_,
// lblID_=, clrID_=, payload_=)` found through the module, called in C++ while the module
// holds the runtime's class and the class its own operation. The caller has just found
// messaging enabled.
py::object SendXMsgThroughClass(py::handle rcvID_, py::handle lblID_, py::handle clrID_, py::handle payload_,
                                py::handle maxWTime_ = py::handle());
// Whether a send of `SendXMsgThroughClass` goes the runtime's own way now: the module holds
// the runtime's class and the class its own operation (else the class found is called).
bool OwnPost();
// Whether `cls_`, the message manager's class as its module holds it, is the runtime's own
// keeping its own `_BroadcastXMsg`.
bool OwnBroadcast(py::handle cls_);
// Whether the sending task's hand-over goes the runtime's own way now: the user task's module
// holds the runtime's class and the class its own `_SendXMsg`.
bool OwnHandOver();
// The checks' first step as a send would answer it now: the connector published, error-free,
// and the framework's shutdown not begun (quiet: reports nothing);
// the live view counts a refusal that the hand-over made without a word by it.
bool TakesSends();
// A send's time-out as every span is read (none, an int in milliseconds, a float in
// seconds); TypeError for another kind, ValueError for NaN or a negative span.
SendWait WaitOf(py::handle maxWTime_);
// A module's attribute as a read of it answers, kept while the module's namespace has the
// version it had at that read (the host gives it a new one at every change). Only for a
// module of the host's own class holding the name itself: anything else is read as asked.
// One per place of use, under the GIL.
class ModuleAttr {
 public:
  explicit ModuleAttr(const char* name_) : name_(name_) {}
  py::object Get(py::handle mod_);

 private:
  pyx::Name name_;
  PyObject* dict_ = nullptr;
  uint64_t version_ = 0;
  PyObject* value_ = nullptr;  // borrowed: the namespace holds it while its version is unchanged
};
// Whether `v_` is a member of the front end's predefined ids (an integer enumeration, of
// which a plain integer is never an instance), and that member when `m_` is given.
bool IsPredefined(py::handle v_, py::handle (msgids::FrontIds::*m_)() const = nullptr);
// The same for a member `m_`, with the front end's ids as the request read them at its start.
bool IsPredefined(py::handle v_, py::handle (msgids::FrontIds::*m_)() const, const msgids::FrontIds& front_);
// Kept by the binding at load: the class and its send operation as made.
void RememberOwnClass(py::handle cls_);
// Members of the front end's predefined ids (`EXmsgPredefinedID`).
py::object PredefinedID(const char* name_);
}  // namespace letterpost

}  // namespace qyr
