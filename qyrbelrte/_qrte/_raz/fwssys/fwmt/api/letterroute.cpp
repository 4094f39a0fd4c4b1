// The kept routes of application tasks' sends (letterroute.hpp).
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/letterroute.hpp"

#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/facadeport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/gatelinkport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobviewport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobtally.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/apiimpl/letterpostcore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroute.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/coreletter.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxthread.hpp"

namespace qyr::letterroute {

namespace {

using HF = _CoreLetterHeader::Field;

// The routes one thread keeps: its last receivers (a service answering its clients takes
// turns among them).
constexpr size_t kRoutes = 8;

// The module namespaces a send reads the classes of its way from: the message manager's,
// the user task's, the header's and the message's, the message switches', the front end's
// ids and interfaces; and the host's module table the user task's module is found in.
enum Mod : size_t { kPostMod, kAppJobMod, kHeaderMod, kLetterMod, kCommonsMod, kApiMod, kModCount };
constexpr const char* kModNames[kModCount] = {
    "qyrbelrte._qrte._raz.fwssys.fwmsg.apiimpl.letterpostcore", "qyrbelrte._qrte._raz.fwssys.fwmt.ruzar.appjob",
    "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.lettertopcore",     "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.lettercore",
    "qyrbelrte._qrte._raz.fwssys.assys.corecommons",           "qyrbelrte.api"};

// The namespaces, held for the process once all are loaded (a send's full way loads them);
// null before.
struct Namespaces {
  std::array<PyObject*, kModCount> dicts{};
  PyObject* table = nullptr;
  bool ready = false;
};
Namespaces& Spaces() {
  static Namespaces n;
  if (n.ready) return n;
  PyObject* table = PyImport_GetModuleDict();
  if (!table || !PyDict_CheckExact(table)) return n;
  std::array<PyObject*, kModCount> d{};
  for (size_t i = 0; i < kModCount; ++i) {
    py::object m = py::reinterpret_steal<py::object>(PyImport_GetModule(py::str(kModNames[i]).ptr()));
    if (!m) {
      PyErr_Clear();
      return n;
    }
    PyObject* md = Py_IS_TYPE(m.ptr(), &PyModule_Type) ? PyModule_GetDict(m.ptr()) : nullptr;
    if (!md || !PyDict_CheckExact(md)) return n;
    d[i] = md;
    m.release();  // the module (and so its namespace) kept for the process
  }
  n.dicts = d;
  n.table = table;
  n.ready = true;
  return n;
}

struct Versions {
  std::array<uint64_t, kModCount> dicts{};
  uint64_t table = 0;
  bool operator==(const Versions&) const = default;
};
Versions VersionsNow(const Namespaces& n_) {
  Versions v;
  for (size_t i = 0; i < kModCount; ++i) v.dicts[i] = pyx::memo::DictVersion(n_.dicts[i]);
  v.table = pyx::memo::DictVersion(n_.table);
  return v;
}

// An id of the request: a plain number's value, or the front end's don't-care member.
struct IdKey {
  bool dontCare = false;
  long long value = 0;
  bool operator==(const IdKey&) const = default;
};
bool IdOf(py::handle id_, PyObject* dontCare_, IdKey& out_) {
  if (id_.ptr() == dontCare_) {
    out_ = IdKey{true, 0};
    return true;
  }
  long long v = 0;
  if (!msgids::PlainInt64(id_.ptr(), v)) return false;
  out_ = IdKey{false, v};
  return true;
}

// The payload's own checks, as the full way asks them: the gate's own payload, valid, with
// parameters, marshalled the default way (anything else goes that way).
bool OwnPayloadPasses(py::handle payload_) {
  const facadeport::Makers& m = facadeport::Get();
  bool valid = false, marshal = false, custom = false;
  int64_t count = 0;
  return m.isOwnPayload(payload_) && m.ownPayloadAnswers(payload_, valid, count) && valid && count >= 1 &&
         m.ownPayloadSwitches(payload_, marshal, custom) && marshal && !custom;
}

// The payload's state for the image, of plain values (anything else goes the full way): its
// container taken off the payload where nothing else holds it (`taken_`), else a copy.
bool PlainOfOwnPayload(py::handle payload_, letterview::PlainPayload& out_, bool& taken_) {
  out_ = facadeport::Get().takePlainPayload(payload_, taken_);
  return static_cast<bool>(out_);
}

// After the push: the payload goes with the send, as the sent message's clean-up lets it go
// (a container the image took is the image's now).
void LetPayloadGo(py::handle payload_) {
  bool taken = false;
  py::object cont = facadeport::Get().takeBackContainer(payload_, taken);
  if (taken && PyDict_Check(cont.ptr())) PyDict_Clear(cont.ptr());
}

// A route's key and a fan-out's, as read: the epoch, the process, the tags of the classes the
// way reached, the namespaces' versions, the facades' own dictionaries (the sender's, and the
// receiver's for a route). Kept once with the way; read again at each hit and compared whole.
struct Key {
  uint64_t epoch = 0;
  long pid = 0;
  int nClasses = 0;
  std::array<unsigned int, relayroute::kMaxClasses> tags{};
  Versions spaces;
  std::array<uint64_t, 2> marks{};
  bool operator==(const Key&) const = default;
};

// The mutants' names of a key's parts (a test leaves one out to show that verify mode
// catches it).
struct KeyParts {
  const char* epoch = nullptr;
  const char* classes = nullptr;
  const char* modules = nullptr;
  const char* instances = nullptr;
};
constexpr KeyParts kRouteParts{"route-epoch", "route-classes", "route-modules", "route-instances"};
constexpr KeyParts kFanParts{"fanout-epoch", "fanout-classes", "fanout-modules", "fanout-instances"};

// What a route and a fan-out both keep: the request's label and cluster, the key and the
// classes it reads, the sender's facade and the dispatcher (weakly, the dispatcher's C++ part
// valid while it lives), the sender's walk as kept, its id, the front end's don't-care member
// the request was matched with, the framework header's fields.
struct Way {
  bool used = false;
  IdKey lbl, clr;
  Key key;
  std::array<pyx::AnyThreadRef, relayroute::kMaxClasses> classes;  // held
  pyx::AnyThreadRef snd, dispatcher;
  _CoreRelay* relay = nullptr;
  appjobview::Kept sndKept;
  pyx::AnyThreadRef sndID, dontCare;
  std::array<pyx::AnyThreadRef, HF::kFieldCount> fields;
  Tally tally;

  // The key as it reads now for the facades `facades_` (the sender's first); a part a test
  // leaves out reads as kept.
  Key KeyNow(std::initializer_list<PyObject*> facades_) const {
    Key k;
    k.epoch = pyx::memo::RouteEpoch();
    k.pid = msgids::ProcessID();
    k.nClasses = key.nClasses;
    for (int i = 0; i < key.nClasses; ++i)
      k.tags[i] = pyx::memo::TypeTag(reinterpret_cast<PyTypeObject*>(classes[i].ptr()));
    k.spaces = VersionsNow(Spaces());
    size_t i = 0;
    for (PyObject* f : facades_) k.marks[i++] = pyx::memo::InstanceMark(f);
    return k;
  }
  // The key still stands for the facades.
  bool Stands(const KeyParts& parts_, std::initializer_list<PyObject*> facades_) const {
    Key now = KeyNow(facades_);
    return now == key || StandsLeavingOut(parts_, std::move(now));
  }
  [[gnu::noinline, gnu::cold]] bool StandsLeavingOut(const KeyParts& parts_, Key now_) const {
    using pyx::memo::LeftOutByTest;
    if (LeftOutByTest(parts_.epoch)) now_.epoch = key.epoch;
    if (LeftOutByTest(parts_.classes)) now_.tags = key.tags;
    if (LeftOutByTest(parts_.modules)) now_.spaces = key.spaces;
    if (LeftOutByTest(parts_.instances)) now_.marks = key.marks;
    return now_ == key;
  }

  // The way a complete record found, kept under the key read before the full way (`epoch_`,
  // `spaces_`), the facades' dictionaries as they are now; false where a class changed since
  // its step read it or an object cannot be held weakly.
  bool Fill(const relayroute::Record& rec_, const IdKey& lbl_, const IdKey& clr_, uint64_t epoch_, const Versions& spaces_,
            PyObject* dontCare_, std::initializer_list<PyObject*> facades_) {
    for (int i = 0; i < rec_.nClasses; ++i)
      if (rec_.tags[i] == 0 || pyx::memo::TypeTag(rec_.classes[i]) != rec_.tags[i]) return false;
    if (!rec_.image) return false;
    relay = pyx::As<_CoreRelay>(rec_.dispatcher);
    snd = msgids::WeakRefTo(rec_.sndXT);
    dispatcher = msgids::WeakRefTo(rec_.dispatcher);
    if (!relay || snd.empty() || dispatcher.empty()) return false;
    used = true;
    lbl = lbl_;
    clr = clr_;
    key.epoch = epoch_;
    key.pid = msgids::ProcessID();
    for (int i = 0; i < rec_.nClasses; ++i) {
      classes[i] = pyx::AnyThreadRef(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(rec_.classes[i])));
      key.tags[i] = rec_.tags[i];
    }
    key.nClasses = rec_.nClasses;
    key.spaces = spaces_;
    size_t i = 0;
    for (PyObject* f : facades_) key.marks[i++] = pyx::memo::InstanceMark(f);
    sndKept = rec_.sndKept;
    sndID = pyx::AnyThreadRef(rec_.sndID);
    this->dontCare = pyx::AnyThreadRef(py::reinterpret_borrow<py::object>(dontCare_));
    std::array<py::object, HF::kFieldCount> f = rec_.image->HeaderFields();
    for (size_t k = 0; k < f.size(); ++k) fields[k] = pyx::AnyThreadRef(std::move(f[k]));
    return true;
  }

  // Whether the request (`lbl_`, `clr_`, as given) is the one this way answers.
  bool Answers(py::handle lbl_, py::handle clr_) const {
    IdKey l, c;
    return used && IdOf(lbl_, dontCare.ptr(), l) && IdOf(clr_, dontCare.ptr(), c) && lbl == l && clr == c;
  }
  // The header's fields for a new message, the label and cluster as given.
  std::array<py::object, HF::kFieldCount> FieldsFor(py::handle lbl_, py::handle clr_) const {
    std::array<py::object, HF::kFieldCount> out;
    for (size_t i = 0; i < out.size(); ++i) out[i] = fields[i].get();
    if (!lbl.dontCare) out[HF::kLabel] = py::reinterpret_borrow<py::object>(lbl_);
    if (!clr.dontCare) out[HF::kCluster] = py::reinterpret_borrow<py::object>(clr_);
    return out;
  }
};

// The send's route: the way, the receiver's facade, its runnable and the target (weakly,
// their C++ parts valid while they live), the receiver's walk as kept, the ids.
struct Route : Way {
  long long rcv = 0;
  pyx::AnyThreadRef rcvXT, receiver, target;
  _AbsRunnable* rbl = nullptr;
  appjobview::Kept rcvKept;
  pyx::AnyThreadRef rcvID, atid;

  void Drop() { *this = Route(); }
};
struct Routes {
  std::array<Route, kRoutes> r;
  size_t next = 0;
};
thread_local pyx::ThreadHeap<Routes> tRoutes;

const char* const kCache = "the route of this thread's send to a receiver (letter route)";

Counts gCounts;

// The routing asked afresh, for verify mode: the checks' gate and own ways, the sender and
// the receiver as the lifecycle manager answers them now, the dispatch target's test, the
// receiver's push test and the dispatcher its runnables reach. Compared with the whole route.
struct Fresh {
  bool open = false;
  py::object snd, sndID, rcvXT, rcvID, atid, dispatcher;
  friend bool operator==(const Fresh& f_, const Route& r_) {
    auto same = [](const py::object& a_, const pyx::AnyThreadRef& b_) {
      return a_ && b_.ptr() && (a_.ptr() == b_.ptr() || pyx::Equal(a_, b_.get()));
    };
    return f_.open && f_.snd.ptr() == msgids::WeakTarget(r_.snd).ptr() &&
           f_.rcvXT.ptr() == msgids::WeakTarget(r_.rcvXT).ptr() &&
           f_.dispatcher.ptr() == msgids::WeakTarget(r_.dispatcher).ptr() && same(f_.sndID, r_.sndID) &&
           same(f_.rcvID, r_.rcvID) && same(f_.atid, r_.atid);
  }
};
// Verify mode's questions, out of the hit's line.
[[gnu::noinline, gnu::cold]] Fresh AskFresh(const Route& r_) {
  Fresh f;
  if (!letterpost::TakesSends() || !letterpost::OwnPost() || !letterpost::OwnHandOver()) return f;
  f.snd = gatelinkport::CurXTask();
  if (f.snd.is_none()) return f;
  appjobview::Facade s(f.snd);
  if (s.IsDetached()) return f;
  f.sndID = s.TaskUID();
  f.rcvXT = gatelinkport::XTask(r_.rcvID.get());
  if (f.rcvXT.is_none()) return f;
  appjobview::Facade x(f.rcvXT);
  if (x.IsDetached() || !(x.IsRunning() || x.IsStopping() || x.IsCanceling())) return f;
  f.rcvID = x.TaskUID();
  py::object rbl = msgids::WeakTarget(r_.receiver), target = msgids::WeakTarget(r_.target);
  if (!rbl || !target) return f;
  f.atid = _CoreRelay::RoutedTarget(target, rbl);
  _AbsRunnable* r = pyx::As<_AbsRunnable>(rbl);
  if (f.atid.is_none() || !r || !r->TakesPushNow()) return f;
  f.dispatcher = _AbsRunnable::FwDispRbl();
  f.open = true;
  return f;
}

// What a hit found.
enum class Try { kSent, kStale, kNotNow };

Try TryRoute(Route& r_, py::handle lbl_, py::handle clr_, py::handle payload_, py::object& out_) {
  if (r_.key.pid != msgids::ProcessID()) return Try::kStale;
  py::object snd = msgids::WeakTarget(r_.snd), rcvXT = msgids::WeakTarget(r_.rcvXT);
  py::object rbl = msgids::WeakTarget(r_.receiver), relay = msgids::WeakTarget(r_.dispatcher);
  if (!snd || !rcvXT || !rbl || !relay) return Try::kStale;
  if (!r_.Stands(kRouteParts, {snd.ptr(), rcvXT.ptr()})) return Try::kStale;
  if (!appjobview::StillAsKept(snd, r_.sndKept) || !appjobview::StillAsKept(rcvXT, r_.rcvKept)) return Try::kStale;
  // What the push needs, read once: Python that runs from here on (a finalizer the payload's
  // copy or the image's allocation runs, verify mode's questions) may send and keep another
  // route in this one's place. The objects are held by the locals above.
  _AbsRunnable* const receiver = r_.rbl;
  _CoreRelay* const dispatcher = r_.relay;
  std::array<py::object, HF::kFieldCount> fields = r_.FieldsFor(lbl_, clr_);
  // The live states: the dispatcher would push past its back log, the queue has room.
  if (!dispatcher->TakesRouted() || !receiver->HasRoomNow()) return Try::kNotNow;
  const bool withPayload = !payload_.is_none();
  if (withPayload && !OwnPayloadPasses(payload_)) return Try::kNotNow;
  pyx::memo::Check(kCache, r_, [&] { return AskFresh(r_); });
  letterview::PlainPayload plain;
  bool taken = false;
  if (withPayload && !PlainOfOwnPayload(payload_, plain, taken)) return Try::kNotNow;
  // The message: a new id over the header's fields (the label and cluster as given).
  py::object uid = _CoreLetter::NextUniqueNr();
  std::shared_ptr<const letterview::Image> img =
      letterview::Image::OfParts(uid, std::move(fields), withPayload ? &plain : nullptr);
  // Refused (the queue's access taken by another thread, its clean-up begun): the full way,
  // with the payload as it was.
  if (!receiver->PushRouted(std::move(img), py::none())) {
    if (taken) facadeport::Get().putBackPlainPayload(payload_, plain);
    return Try::kNotNow;
  }
  ++r_.tally.sent;
  jobtally::Sent();  // the live view's count, as the full way's hand-over counts it
  if (withPayload) LetPayloadGo(payload_);
  out_ = std::move(uid);
  return Try::kSent;
}

// The route a complete record found, kept under the key read before the send (once per
// route: out of the hit's line).
[[gnu::noinline, gnu::cold]] bool Keep(Routes& rs_, long long rcv_, const IdKey& lbl_, const IdKey& clr_, const relayroute::Record& rec_,
          uint64_t epoch_, const Versions& spaces_, PyObject* dontCare_) {
  if (!rec_.callback.is_none()) return false;
  Route nr;
  nr.rbl = pyx::As<_AbsRunnable>(rec_.receiver);
  nr.rcvXT = msgids::WeakRefTo(rec_.rcvXT);
  nr.receiver = msgids::WeakRefTo(rec_.receiver);
  nr.target = msgids::WeakRefTo(rec_.target);
  if (!nr.rbl || nr.rcvXT.empty() || nr.receiver.empty() || nr.target.empty() ||
      !nr.Fill(rec_, lbl_, clr_, epoch_, spaces_, dontCare_, {rec_.sndXT.ptr(), rec_.rcvXT.ptr()}))
    return false;
  nr.rcv = rcv_;
  nr.rcvKept = rec_.rcvKept;
  nr.rcvID = pyx::AnyThreadRef(rec_.rcvID);
  nr.atid = pyx::AnyThreadRef(rec_.atid);
  // In place of the same request's, else of the oldest.
  Route* at = nullptr;
  for (Route& r : rs_.r)
    if (r.used && r.rcv == rcv_ && r.lbl == lbl_ && r.clr == clr_) at = &r;
  if (!at) {
    at = &rs_.r[rs_.next];
    rs_.next = (rs_.next + 1) % kRoutes;
  }
  // The one replaced is let go after the table is set.
  Route old = std::move(*at);
  *at = std::move(nr);
  return true;
}

// ---- broadcast ----------------------------------------------------------------------------

// The fan-outs one thread keeps: a broadcast's receivers by its label and cluster.
constexpr size_t kFanOuts = 4;

// One receiver of a fan-out: its runnable and target (weakly, the runnable's C++ part valid
// while it lives), its agent's task id.
struct Leg {
  pyx::AnyThreadRef receiver, target, atid;
  _AbsRunnable* rbl = nullptr;
};

// A fan-out: the way (its key reads the sender's own dictionary alone) and the receivers, in
// the order the dispatch served them.
struct FanOut : Way {
  std::vector<Leg> legs;

  void Drop() { *this = FanOut(); }
};
struct FanOuts {
  std::array<FanOut, kFanOuts> f;
  size_t next = 0;
  // The receivers' objects a hit holds while it pushes (storage kept between hits).
  std::vector<py::object> held;
  bool busy = false;
};
thread_local pyx::ThreadHeap<FanOuts> tFanOuts;

const char* const kFanCache = "the fan-out of this thread's broadcast (letter route)";

// The fan-out asked afresh, for verify mode: the sender as the lifecycle manager answers it,
// the dispatcher its runnables reach, and the registry's targets for the broadcast's header
// now, each tested as a route's target. Compared with the whole fan-out.
struct FreshFan {
  bool open = false;
  py::object snd, sndID, dispatcher;
  std::vector<py::object> targets, agents, atids;
  friend bool operator==(const FreshFan& f_, const FanOut& k_) {
    if (!f_.open || f_.snd.ptr() != msgids::WeakTarget(k_.snd).ptr() ||
        f_.dispatcher.ptr() != msgids::WeakTarget(k_.dispatcher).ptr() || !pyx::Equal(f_.sndID, k_.sndID.get()) ||
        f_.targets.size() != k_.legs.size())
      return false;
    for (size_t i = 0; i < f_.targets.size(); ++i) {
      const Leg& l = k_.legs[i];
      if (f_.targets[i].ptr() != msgids::WeakTarget(l.target).ptr() ||
          f_.agents[i].ptr() != msgids::WeakTarget(l.receiver).ptr() || !pyx::Equal(f_.atids[i], l.atid.get()))
        return false;
    }
    return true;
  }
};
[[gnu::noinline, gnu::cold]] FreshFan AskFreshFan(const FanOut& k_) {
  FreshFan f;
  if (!letterpost::TakesSends() || !letterpost::OwnHandOver()) return f;
  f.snd = gatelinkport::CurXTask();
  if (f.snd.is_none()) return f;
  appjobview::Facade s(f.snd);
  if (s.IsDetached()) return f;
  f.sndID = s.TaskUID();
  f.dispatcher = _AbsRunnable::FwDispRbl();
  _CoreRelay* relay = pyx::As<_CoreRelay>(f.dispatcher);
  if (!relay) return f;
  std::array<py::object, HF::kFieldCount> fields;
  for (size_t i = 0; i < fields.size(); ++i) fields[i] = k_.fields[i].get();
  py::object msg = letterview::Image::OfParts(py::int_(0), std::move(fields), nullptr)->Rebuild();
  if (!relay->RoutedTargets(letterview::Letter(msg).header(), f.targets, f.agents)) return f;
  for (size_t i = 0; i < f.targets.size(); ++i) {
    py::object atid = _CoreRelay::RoutedTarget(f.targets[i], f.agents[i]);
    _AbsRunnable* r = pyx::As<_AbsRunnable>(f.agents[i]);
    if (atid.is_none() || !r || !r->TakesPushNow()) return f;
    f.atids.push_back(std::move(atid));
  }
  f.open = true;
  return f;
}

// The receivers a hit did not reach (the first refusal and those after it): the message,
// rebuilt from its image, goes the full dispatch's way to them, so their refusals, back log
// and lines are the dispatch's.
[[gnu::noinline, gnu::cold]] void DispatchRest(_CoreRelay& relay_, const letterview::Image& img_,
                                               const std::vector<py::object>& targets_, size_t served_) {
  std::vector<PyObject*> served;
  served.reserve(served_);
  for (size_t i = 0; i < served_; ++i) served.push_back(targets_[i].ptr());
  py::object msg = img_.Rebuild();
  relayroute::ServedNow().targets = &served;
  try {
    relay_.DispatchSent(letterview::Letter(msg));
  } catch (...) {
    relayroute::ServedNow().targets = nullptr;
    throw;
  }
  relayroute::ServedNow().targets = nullptr;
}

Try TryFanOut(FanOut& f_, FanOuts& fs_, py::handle lbl_, py::handle clr_, py::handle payload_, py::object& out_) {
  if (f_.key.pid != msgids::ProcessID()) return Try::kStale;
  py::object snd = msgids::WeakTarget(f_.snd), relay = msgids::WeakTarget(f_.dispatcher);
  if (!snd || !relay) return Try::kStale;
  if (!f_.Stands(kFanParts, {snd.ptr()})) return Try::kStale;
  if (!appjobview::StillAsKept(snd, f_.sndKept)) return Try::kStale;
  // The receivers and their targets held for the pushes, two per receiver (a nested hit, from
  // Python that a finalizer runs, holds its own).
  std::vector<py::object> own;
  std::vector<py::object>& held = fs_.busy ? own : fs_.held;
  struct Busy {
    FanOuts& fs;
    bool mine = false;
    ~Busy() {
      if (!mine) return;
      fs.held.clear();
      fs.busy = false;
    }
  } busy{fs_, !fs_.busy};
  fs_.busy = true;
  held.clear();
  held.reserve(2 * f_.legs.size());
  for (const Leg& l : f_.legs) {
    py::object t = msgids::WeakTarget(l.target);
    if (!t) return Try::kStale;
    held.push_back(std::move(t));
  }
  for (const Leg& l : f_.legs) {
    py::object r = msgids::WeakTarget(l.receiver);
    if (!r) return Try::kStale;
    held.push_back(std::move(r));
  }
  // What the pushes need, read once: Python that runs from here on may broadcast and keep
  // another fan-out in this one's place.
  std::vector<_AbsRunnable*> rbls;
  rbls.reserve(f_.legs.size());
  for (const Leg& l : f_.legs) rbls.push_back(l.rbl);
  _CoreRelay* const dispatcher = f_.relay;
  std::array<py::object, HF::kFieldCount> fields = f_.FieldsFor(lbl_, clr_);
  // The live states: the dispatcher would push past its back log, every queue has room.
  if (!dispatcher->TakesRouted()) return Try::kNotNow;
  for (_AbsRunnable* r : rbls)
    if (!r->HasRoomNow()) return Try::kNotNow;
  const bool withPayload = !payload_.is_none();
  if (withPayload && !OwnPayloadPasses(payload_)) return Try::kNotNow;
  pyx::memo::Check(kFanCache, f_, [&] { return AskFreshFan(f_); });
  letterview::PlainPayload plain;
  bool taken = false;
  if (withPayload && !PlainOfOwnPayload(payload_, plain, taken)) return Try::kNotNow;
  py::object uid = _CoreLetter::NextUniqueNr();
  std::shared_ptr<const letterview::Image> img =
      letterview::Image::OfParts(uid, std::move(fields), withPayload ? &plain : nullptr);
  // One image for every receiver, in the dispatch's order. A refusal before any push goes the
  // full way; one after some hands the rest to the dispatch. A push may give the GIL up
  // while the reader holds its queue: a change counted meanwhile (a receiver's end, the
  // dispatcher's stop) hands the rest to the dispatch as well, which tests each as it goes.
  const uint64_t epoch = pyx::memo::RouteEpoch();
  size_t pushed = 0;
  while (pushed < rbls.size()) {
    if (!rbls[pushed]->PushRouted(img, py::none())) break;
    ++pushed;
    if (pyx::memo::RouteEpoch() != epoch) break;
  }
  if (pushed == 0) {
    if (taken) facadeport::Get().putBackPlainPayload(payload_, plain);
    return Try::kNotNow;
  }
  if (pushed < rbls.size()) DispatchRest(*dispatcher, *img, held, pushed);
  ++f_.tally.sent;
  jobtally::Sent();
  if (withPayload) LetPayloadGo(payload_);
  out_ = std::move(uid);
  return Try::kSent;
}

[[gnu::noinline, gnu::cold]] bool KeepFan(FanOuts& fs_, const IdKey& lbl_, const IdKey& clr_, const relayroute::Record& rec_,
                                          uint64_t epoch_, const Versions& spaces_, PyObject* dontCare_) {
  if (!rec_.broadcast || rec_.fan.empty()) return false;
  FanOut nf;
  if (!nf.Fill(rec_, lbl_, clr_, epoch_, spaces_, dontCare_, {rec_.sndXT.ptr()})) return false;
  nf.legs.reserve(rec_.fan.size());
  for (const relayroute::Record::Leg& l : rec_.fan) {
    Leg leg;
    leg.rbl = pyx::As<_AbsRunnable>(l.receiver);
    leg.receiver = msgids::WeakRefTo(l.receiver);
    leg.target = msgids::WeakRefTo(l.target);
    if (!leg.rbl || leg.receiver.empty() || leg.target.empty()) return false;
    leg.atid = pyx::AnyThreadRef(l.atid);
    nf.legs.push_back(std::move(leg));
  }
  FanOut* at = nullptr;
  for (FanOut& f : fs_.f)
    if (f.used && f.lbl == lbl_ && f.clr == clr_) at = &f;
  if (!at) {
    at = &fs_.f[fs_.next];
    fs_.next = (fs_.next + 1) % kFanOuts;
  }
  FanOut old = std::move(*at);
  *at = std::move(nf);
  return true;
}

}  // namespace

py::object Send(py::handle rcvID_, py::handle lblID_, py::handle clrID_, py::handle payload_, py::handle maxWTime_) {
  Routes& rs = *tRoutes;
  long long rcv = 0;
  const bool routable = msgids::PlainInt64(rcvID_.ptr(), rcv) && rcv != 0;
  if (routable)
    for (Route& r : rs.r) {
      if (r.rcv != rcv || !r.Answers(lblID_, clrID_)) continue;
      py::object out;
      const Try t = TryRoute(r, lblID_, clrID_, payload_, out);
      if (t == Try::kSent) {
        ++gCounts.hits;
        return out;
      }
      if (t == Try::kStale) {
        ++gCounts.dropped;
        r.Drop();
      }
      break;
    }
  // The full way from the top, recorded; its key read before anything is asked.
  relayroute::Arm arm;
  const uint64_t epoch = pyx::memo::RouteEpoch();
  const Namespaces& spaces = Spaces();
  const Versions before = spaces.ready ? VersionsNow(spaces) : Versions();
  py::object res = letterpost::SendXMsgThroughClass(rcvID_, lblID_, clrID_, payload_, maxWTime_);
  if (!routable || !pyx::Truth(res)) return res;
  const relayroute::Record* rec = arm.Complete();
  if (!rec) return res;
  const Namespaces& now = Spaces();
  if (!now.ready || !spaces.ready || epoch != pyx::memo::RouteEpoch() || VersionsNow(now) != before) return res;
  PyObject* dontCare = msgids::Front().dontCare().ptr();
  IdKey lbl, clr;
  if (!IdOf(lblID_, dontCare, lbl) || !IdOf(clrID_, dontCare, clr) || !(lbl.dontCare || clr.dontCare)) return res;
  if (Keep(rs, rcv, lbl, clr, *rec, epoch, before, dontCare)) ++gCounts.kept;
  return res;
}

py::object Broadcast(py::handle lblID_, py::handle clrID_, py::handle payload_) {
  FanOuts& fs = *tFanOuts;
  for (FanOut& f : fs.f) {
    if (!f.Answers(lblID_, clrID_)) continue;
    py::object out;
    const Try t = TryFanOut(f, fs, lblID_, clrID_, payload_, out);
    if (t == Try::kSent) {
      ++gCounts.fanHits;
      return out;
    }
    if (t == Try::kStale) {
      ++gCounts.fanDropped;
      f.Drop();
    }
    break;
  }
  // The full way from the top, as the agent has always called it, recorded.
  relayroute::Arm arm(true);
  const uint64_t epoch = pyx::memo::RouteEpoch();
  const Namespaces& spaces = Spaces();
  const Versions before = spaces.ready ? VersionsNow(spaces) : Versions();
  py::object cls = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.apiimpl.letterpostcore", "_LetterPostCore");
  if (relayroute::Armed() && letterpost::OwnBroadcast(cls)) {
    relayroute::Note(relayroute::kPost);
    relayroute::NoteType(reinterpret_cast<PyTypeObject*>(cls.ptr()));
  }
  py::object res = cls.attr("_BroadcastXMsg"_n)(lblID_, py::arg("clrID_") = clrID_, py::arg("payload_") = payload_);
  if (!pyx::Truth(res)) return res;
  const relayroute::Record* rec = arm.Complete();
  if (!rec) return res;
  const Namespaces& now = Spaces();
  if (!now.ready || !spaces.ready || epoch != pyx::memo::RouteEpoch() || VersionsNow(now) != before) return res;
  PyObject* dontCare = msgids::Front().dontCare().ptr();
  IdKey lbl, clr;
  if (!IdOf(lblID_, dontCare, lbl) || !IdOf(clrID_, dontCare, clr) || !(lbl.dontCare || clr.dontCare)) return res;
  if (KeepFan(fs, lbl, clr, *rec, epoch, before, dontCare)) ++gCounts.fanKept;
  return res;
}

Counts& CountsNow() { return gCounts; }

}  // namespace qyr::letterroute
