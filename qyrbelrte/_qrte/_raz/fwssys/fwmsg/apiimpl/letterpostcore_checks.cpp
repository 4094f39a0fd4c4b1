// The checks of a send or broadcast request and the build of its message (`__HelperB`).
#include <optional>
#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/facadeport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/gatelinkport.hpp"
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobids.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/linkepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/apiimpl/letterpostcore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/coreletter.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/lettercore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/lettertopcore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroute.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/vitalstandingface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxthread.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobviewport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobsettingscore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobtally.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr::letterpost {

namespace {

using namespace shortnames;
using Args = std::vector<py::object>;

std::string Text(K k_, const Args& args_) { return _CoreWordingVault::FormatTextPy(k_, args_).cast<std::string>(); }

// A refusal's code as the live view counts the calling task's refused sends.
jobtally::Refusal CountedAs(EC c_) {
  using R = jobtally::Refusal;
  switch (c_) {
    case EC::UE_00155:
    case EC::UE_00156:
    case EC::UE_00157:
    case EC::UE_00158: return R::kPayload;
    case EC::UE_00201:
    case EC::UE_00236: return R::kSender;
    case EC::UE_00195:
    case EC::UE_00196:
    case EC::UE_00197:
    case EC::UE_00198:
    case EC::UE_00199:
    case EC::UE_00202:
    case EC::UE_00203: return R::kReceiverUnknown;
    case EC::UE_00205: return R::kReceiverEnded;
    case EC::UE_00206: return R::kReceiverNoQueue;
    case EC::UE_00200:
    case EC::UE_00207:
    case EC::UE_00208: return R::kIds;
    default: break;
  }
  return R::kOther;
}

void Refuse(EC c_, K k_, const Args& args_) {
  jobtally::Refused(CountedAs(c_));
  journalface::_LogErrorEC(c_, Text(k_, args_));
}
// A refusal's text with its reason after `sep_`, the text's closing full stop kept at the end.
void RefuseWhy(EC c_, K k_, const Args& args_, const char* sep_, const std::string& why_) {
  jobtally::Refused(CountedAs(c_));
  std::string line = Text(k_, args_);
  const bool stop = !line.empty() && line.back() == '.';
  if (stop) line.pop_back();
  journalface::_LogErrorEC(c_, line + sep_ + why_ + (stop ? "." : ""));
}

py::object Str(const std::string& s_) { return py::str(s_); }
py::object TypeNameObj(py::handle obj_) { return pyx::Attr(py::type::handle_of(obj_), "__name__"_n); }
py::object IdTextObj(py::handle id_) { return Str(_SubsysMsgUtil::StringizeID(id_)); }


// The names asked on every send.
const pyx::Name kValidPayload{"isValidPayload"}, kIsValid{"isValid"};

// The framework's shutdown has begun (the run-state record the shared state holds).
bool ShutdownBegun() {
  py::object rs = corecommons::_HMDivCF();
  if (rs.is_none()) return false;
  static pyx::Hop<_HCSLZ> begun{"_HMLZAC", pyx::HopKind::kVirtual};
  if (const _HCSLZ* r = begun.Native(rs)) return r->_HMLZAC();
  return pyx::Truth(pyx::CallAttr(rs, begun.name()));
}

// The job-weave interface of application tasks, for the kind test of a receiver.
py::handle XTaskInterface() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface", "_IXTask"); });
}

// `a_ == b_`; two plain integers of 64 bits compared in C++ as the host compares them.
bool EqualIds(py::handle a_, py::handle b_) {
  if (long long a = 0, b = 0; msgids::PlainInt64(a_.ptr(), a) && msgids::PlainInt64(b_.ptr(), b)) return a == b;
  return pyx::Equal(a_, b_);
}

bool LessThanOne(py::handle v_) {
  const int r = PyObject_RichCompareBool(v_.ptr(), py::int_(1).ptr(), Py_LT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// A queue switch of a task's configuration (`isExternalQueueEnabled`, `isInternalQueueEnabled`):
// its record's, read in C++ while the configuration's class and the record's keep the
// runtime's members, else by name as before. `python_` set when it asked by name.
bool QueueSwitch(py::handle cfg_, bool bExternal_, bool* python_ = nullptr) {
  auto byName = [python_](py::handle o_, const pyx::Name& n_) {
    if (python_) *python_ = true;
    return pyx::Attr(o_, n_, pyx::truth);
  };
  static const pyx::Hop<_JobSettingsCore> kExt("isExternalQueueEnabled"), kInt("isInternalQueueEnabled");
  static const pyx::Hop<_XTaskCfgBase> kRecExt("_isExternalQueueEnabled"), kRecInt("_isInternalQueueEnabled");
  const pyx::Hop<_JobSettingsCore>& facade = bExternal_ ? kExt : kInt;
  const _JobSettingsCore* j = facade.Native(cfg_);
  if (!j) return byName(cfg_, facade.name());
  const std::shared_ptr<_XTaskCfgBase>& rec = j->Record();
  if (!rec) return false;  // the facade's answer without a record
  // The facade makes its record as exactly the bound class (whose instances take no
  // attributes of their own): while that class keeps the switch, its answer is the C++
  // one, without finding the record's Python object.
  static pyx::KeepsCpp<1> keepsExt("_isExternalQueueEnabled"), keepsInt("_isInternalQueueEnabled");
  if (PyTypeObject* t = pyx::BoundType<_XTaskCfgBase>(); t && (bExternal_ ? keepsExt : keepsInt)(t))
    return bExternal_ ? rec->_isExternalQueueEnabled() : rec->_isInternalQueueEnabled();
  py::object r = py::cast(rec);
  const pyx::Hop<_XTaskCfgBase>& own = bExternal_ ? kRecExt : kRecInt;
  if (const _XTaskCfgBase* c = own.Native(r)) return bExternal_ ? c->_isExternalQueueEnabled() : c->_isInternalQueueEnabled();
  return byName(r, own.name());
}

// The validity of the header and the message just made: in C++ for the runtime's own.
bool HeaderValid(py::handle hdr_) {
  if (const _XMsgHeaderImpl* h = pyx::As<_XMsgHeaderImpl>(hdr_, pyx::exactly)) return h->isValid();
  return pyx::Attr(hdr_, kIsValid, pyx::truth);
}
bool LetterValid(py::handle msg_) {
  if (const _LetterCore* l = pyx::As<_LetterCore>(msg_, pyx::exactly)) return l->isValid();
  return pyx::Attr(msg_, kIsValid, pyx::truth);
}

// ---- the sender and the receiver, kept per thread while nothing they depend on changed ----
//
// The lifecycle manager finds the calling task and a task by id through the task manager's
// rows, the task's badge and connection, each behind its own checks. Its answer stays the
// same while no row is filed or taken out (`RowsEpoch`) and no task state, lifecycle mode or
// service run state changes (`jobstate::Epoch`): a send keeps the last answers of its thread
// for that long and asks again otherwise. Kept only for the runtime's own lifecycle manager
// (a stand-in is always asked), only for answers that name a task, never across a fork, and
// only weakly (a task object the application drops is not kept alive); the detachment of
// the task is asked at every use.
struct KeptTasks {
  pyx::Memo<msgids::WeakAnswer> cur{"the calling task (letter post tKeptTasks)"};
  pyx::MemoRing<msgids::WeakAnswer, 4> byId{"a task by id (letter post tKeptTasks)"};
};
thread_local pyx::ThreadHeap<KeptTasks> tKeptTasks;

// The key now for the connector the send read at its start, when it is the runtime's own
// lifecycle manager (else none: always asked).
std::optional<pyx::MemoKey> KeyNow(py::handle cn_) {
  if (!gatelinkport::IsOwnManager(cn_)) return std::nullopt;
  return msgids::MemoKeyNow(cn_, true);
}

// Whether a kept task can be compared with the connector's answer now (verify mode): only
// while the connector's class keeps its own queries. A query replaced on it in Python is not
// what the kept answers stand for (they are asked of the manager's rows).
bool Comparable(py::handle cn_) { return gatelinkport::OwnIsLcErrorFree(cn_).has_value(); }

// A task's facade walked once for the queries of one send (the answer's, held by the caller).
using FacadeOf = std::optional<appjobview::Facade>;

// The task a memo names while it is alive and attached, else null; `f_` its facade then.
py::object Attached(py::object xt_, FacadeOf& f_) {
  if (!xt_) return xt_;
  f_.emplace(xt_);
  if (!f_->IsDetached()) return xt_;
  f_.reset();
  return py::object();
}

// The answer as found (none for no task) with its facade in `f_`.
py::object Found(py::object xt_, FacadeOf& f_) {
  if (!xt_.is_none()) f_.emplace(xt_);
  return xt_;
}

// The kept task under `k_` while it lives and is attached (its facade in `f_`), else null.
// Verify mode asks `ask_` afresh, only while the connector `cn_` is comparable (else the
// kept task stands for itself).
template <class Kept, class Ask>
py::object KeptAttached(const Kept& kept_, const pyx::MemoKey& k_, py::handle cn_, FacadeOf& f_, Ask&& ask_) {
  py::object xt;
  auto stands = [&](const msgids::WeakAnswer& a_) {
    xt = Attached(a_.Target(), f_);
    return bool(xt);
  };
  auto fresh = [&]() -> py::object { return Comparable(cn_) ? ask_() : xt; };
  return kept_.Find(k_, stands, fresh) ? xt : py::object();
}

// The task `xt_` kept weakly under `k_` (a class without weak references is not kept).
template <class Kept>
void KeepTask(Kept& kept_, const std::optional<pyx::MemoKey>& k_, py::handle xt_) {
  if (!k_ || xt_.is_none()) return;
  msgids::WeakAnswer a{msgids::WeakRefTo(xt_)};
  if (!a.ref.empty()) kept_.Keep(*k_, std::move(a));
}

// `attached_`: the answer was found attached in this call. `k_`: the key of the send (none:
// always asked).
py::object CallingXTask(const std::optional<pyx::MemoKey>& k_, py::handle cn_, bool& attached_, FacadeOf& f_) {
  attached_ = false;
  KeptTasks& kept = *tKeptTasks;
  if (k_)
    if (py::object xt = KeptAttached(kept.cur, *k_, cn_, f_, [] { return gatelinkport::CurXTask(); })) {
      attached_ = true;
      return xt;
    }
  py::object xt = gatelinkport::CurXTask();
  KeepTask(kept.cur, k_, xt);
  return Found(std::move(xt), f_);
}

py::object XTaskByID(py::handle id_, const std::optional<pyx::MemoKey>& key_, py::handle cn_, FacadeOf& f_) {
  const long long id = msgids::KeyableID(id_);
  std::optional<pyx::MemoKey> k;
  if (id != 0 && key_) k = pyx::MemoKey(*key_).Count(static_cast<uint64_t>(id));
  KeptTasks& kept = *tKeptTasks;
  if (k)
    if (py::object xt = KeptAttached(kept.byId, *k, cn_, f_, [&] { return gatelinkport::XTask(id_); }))
      return xt;
  py::object xt = gatelinkport::XTask(id_);
  KeepTask(kept.byId, k, xt);
  return Found(std::move(xt), f_);
}

// ---- the answers of this thread's last send about its sender and receiver ----
//
// A plain send asks the same questions of the same sender and receiver each time: the
// sender attached, its configuration and id, the receiver by id, running, its configuration
// and id. They are kept while the kept tasks' key (rows, task states, process), the count of
// link changes (`linkepoch::Link`) and each task's agent, user task and classes are those
// they were found with, and only where every answer came from the runtime's own members
// (an override is asked at every send). The queue switches are asked at every use (their
// configuration's class may be a stand-in). A refusal is never kept.
// One side of it (the sender, the receiver): the task (weakly), what its facade's walk found,
// its configuration (held by the task's connection while the link count holds) and its id
// (strongly). Verify mode compares the task with the one asked afresh by identity.
struct SendSide {
  msgids::WeakAnswer task;
  appjobview::Kept k;
  PyObject* cfg = nullptr;
  pyx::AnyThreadRef uid;
  friend bool operator==(const py::object& fresh_, const SendSide& kept_) { return fresh_ == kept_.task; }
};
// The sender under the kept tasks' key and the link count; the receiver under the same and
// its id.
using ReceiverKey = pyx::BasicMemoKey<8>;
struct SendKept {
  pyx::Memo<SendSide> snd{"the sender of this thread's last send (tSend)"};
  pyx::Memo<SendSide, ReceiverKey> rcv{"the receiver of this thread's last send (tSend)"};
};
thread_local pyx::ThreadHeap<SendKept> tSend;

// The key of the send still as at its start, read afresh (a change counted since, while
// only C++ ran, is as if it came after the send's start).
bool Holds(py::handle cn_, const std::optional<pyx::MemoKey>& key_) {
  return key_ && msgids::MemoKeyNow(cn_, true).Count(linkepoch::Link()) == *key_;
}
// The kept answers about `xt_` after an answer through Python, which may have changed a
// class, the agent's user task or what the counts count.
bool Holds(py::handle cn_, const std::optional<pyx::MemoKey>& key_, bool python_, py::handle xt_,
           const appjobview::Kept& k_) {
  return !python_ || (Holds(cn_, key_) && appjobview::StillAsKept(xt_, k_));
}

// The kept task of `ref_` while it is the one `k_` found.
py::object KeptTask(const pyx::AnyThreadRef& ref_, const appjobview::Kept& k_) {
  py::object xt = msgids::WeakTarget(ref_);
  if (xt && !appjobview::StillAsKept(xt, k_)) return py::object();
  return xt;
}

// What a hit of one side gives the send (copied: a send the checks' Python code makes on this
// thread may keep another).
struct SideHit {
  py::object xt, cfg, uid;
  appjobview::Kept k;
};
// The side kept in `memo_` under `k_` while its task lives and is as its walk found it.
// Verify mode asks `ask_` (the task now, none where it is not the kept one answering as
// kept), only while the connector `cn_` is comparable.
template <class Memo, class Key, class Ask>
bool FindSide(const Memo& memo_, const Key& k_, py::handle cn_, SideHit& hit_, Ask&& ask_) {
  py::object xt;
  auto stands = [&](const SendSide& s_) {
    xt = KeptTask(s_.task.ref, s_.k);
    return bool(xt);
  };
  auto fresh = [&]() -> py::object { return Comparable(cn_) ? ask_(xt) : xt; };
  const SendSide* s = memo_.Find(k_, stands, fresh);
  if (!s) return false;
  hit_.xt = std::move(xt);
  hit_.cfg = py::reinterpret_borrow<py::object>(s->cfg);
  hit_.uid = py::reinterpret_borrow<py::object>(s->uid.ptr());
  hit_.k = s->k;
  return true;
}
// The side of `f_` kept under `k_` where its walk answered in C++.
template <class Memo, class Key>
void KeepSide(Memo& memo_, const Key& k_, const appjobview::Facade& f_, py::handle cfg_, py::handle uid_) {
  SendSide s;
  if (!f_.Keepable(s.k)) return;
  s.task.ref = msgids::WeakRefTo(f_.handle());
  if (s.task.ref.empty()) return;
  s.cfg = cfg_.ptr();
  s.uid = pyx::AnyThreadRef(py::reinterpret_borrow<py::object>(uid_));
  memo_.Keep(k_, std::move(s));
}

// What the checks leave for the build. The texts of a report are made only for a report.
struct Checked {
  py::object sndXT, sndID, rcvID;
  bool sndAttached = false;
  py::handle lbl, clr;
  py::object Mid() const { return Str(_CoreWordingVault::GetText(K::eLogMsg_QyrMsgMgrImpl_TID_013)); }
  py::object Min() const { return py::reinterpret_borrow<py::object>(msgids::Front().minValue()); }
  // label, cluster, sender and receiver as texts
  Args Texts() const { return {IdTextObj(lbl), IdTextObj(clr), IdTextObj(sndID), IdTextObj(rcvID)}; }
  // The message id, the four texts and the lowest user id.
  Args Six() const {
    Args t = Texts();
    return {Mid(), t[0], t[1], t[2], t[3], Min()};
  }
};

// The class that a module holds under `name_`, when it is still the runtime's own `T`.
// Each `T` is asked with one module and one name: the module is kept at its first import (as
// the import keeps it), the class read from it at each call (from what its namespace held
// while that is unchanged).
template <class T>
bool OwnClass(const char* module_, const char* name_) {
  static PyObject* mod = nullptr;  // set under the GIL (the import may hand it over)
  if (!mod) mod = pyx::Import(module_).ptr();
  static ModuleAttr attr(name_);
  py::object cls = attr.Get(py::handle(mod));
  // The bound class never changes once bound: found once.
  static std::atomic<PyObject*> own{nullptr};
  PyObject* t = own.load(std::memory_order_acquire);
  if (!t) {
    t = py::detail::get_type_handle(typeid(T), false).ptr();
    if (t) own.store(t, std::memory_order_release);
  }
  return t && cls.ptr() == t;
}

constexpr const char* kHeaderModule = "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.lettertopcore";
constexpr const char* kLetterModule = "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.lettercore";

// The header facade and the message, made in C++ while the modules hold the runtime's own
// classes (a stand-in put there is called instead).
py::object MakeHeader(py::handle clr_, py::handle lbl_, py::handle rcv_, py::handle snd_, bool bInternal_) {
  if (OwnClass<_XMsgHeaderImpl>(kHeaderModule, "_XMsgHeaderImpl"))
    return letterview::NewHeader(clr_, lbl_, rcv_, snd_, bInternal_);
  return pyx::ImportAttr(kHeaderModule, "_XMsgHeaderImpl")(clr_, lbl_, rcv_, snd_, py::arg("bInternal_") = bInternal_);
}

py::object MakeLetter(py::handle uid_, py::handle hdr_, py::handle pld_) {
  if (OwnClass<_LetterCore>(kLetterModule, "_LetterCore")) return letterview::NewLetter(uid_, hdr_, pld_);
  return pyx::ImportAttr(kLetterModule, "_LetterCore")(uid_, hdr_, py::arg("payld_") = pld_);
}

// The build of a checked request: payload, header, message (66.104).
Built Build(const Checked& c_, py::handle lblID_, py::handle clrID_, py::handle payload_, bool bInternal_) {
  py::object pld = py::reinterpret_borrow<py::object>(payload_);
  bool built = false;  // a payload object made here from the application's map
  if (payload_.is_none()) {
    // nothing to test
  } else if (facadeport::Get().isOwnPayload(payload_) || pyx::IsInstance(payload_, msgids::ApiClass("IXPayload"))) {
    // The gate's own payload answers in C++ while its class keeps its queries.
    bool valid = false;
    int64_t count = 0;
    const bool own = facadeport::Get().ownPayloadAnswers(pld, valid, count);
    if (!(own ? valid : pyx::Attr(pld, kValidPayload, pyx::truth))) {
      Refuse(EC::UE_00157, K::eLogMsg_QyrMsgMgrImpl_TID_026, c_.Six());
      return {};
    }
    if (own ? count < 1 : LessThanOne(pyx::Attr(pld, "numParameters"_n))) {
      pld = py::none();
      journalface::_LogWarning(Text(K::eLogMsg_QyrMsgMgrImpl_TID_024, c_.Six()));
    }
  } else if (PyDict_Check(payload_.ptr())) {
    const Py_ssize_t n = PyDict_Size(payload_.ptr());
    if (n < 1) {
      pld = py::none();
      journalface::_LogWarning(Text(K::eLogMsg_QyrMsgMgrImpl_TID_024, c_.Six()));
    } else {
      pld = facadeport::Get().payload(payload_, py::bool_(false));
      if (pld.is_none() || !pyx::Attr(pld, kValidPayload, pyx::truth) || !pyx::Equal(pyx::Attr(pld, "numParameters"_n), py::int_(n))) {
        // The map stays the application's.
        if (!pld.is_none()) pyx::CallAttr(pld, "DetachContainer"_n);
        const Args t = c_.Texts();
        Refuse(EC::UE_00158, K::eLogMsg_QyrMsgMgrImpl_TID_030,
               {c_.Mid(), pyx::Attr(msgids::ApiClass("IXPayload"), "__name__"_n), py::int_(n), t[0], t[1], t[2], t[3], c_.Min()});
        return {};
      }
      built = true;
    }
  } else {
    if (pyx::Attr(pld, "isCustomMarshalingRequired"_n, pyx::truth) && !msgids::FeatureSwitch("_IsCustomPayloadSerDesEnabled")) {
      Refuse(EC::UE_00156, K::eLogMsg_QyrMsgMgrImpl_TID_033, {c_.Mid()});
      return {};
    }
  }
  auto release = [&] {
    if (built) pyx::CallAttr(pld, "DetachContainer"_n);
  };

  // A message an earlier send left whole, built again in its own parts (what the
  // constructors do, on objects nothing else can reach).
  if (OwnClass<_XMsgHeaderImpl>(kHeaderModule, "_XMsgHeaderImpl") && OwnClass<_LetterCore>(kLetterModule, "_LetterCore"))
    if (py::object w = letterview::TakeSent(c_.sndID)) {
      // Both the runtime's own objects (whatever was put on their classes since).
      _LetterCore* l = pyx::As<_LetterCore>(w);
      py::object hdr = l->FieldValue(_LetterParts::kHeader);
      _XMsgHeaderImpl* x = pyx::As<_XMsgHeaderImpl>(hdr);
      x->Build(clrID_, lblID_, c_.rcvID, c_.sndID, bInternal_);
      if (!x->isValid()) {
        jobtally::Refused(jobtally::Refusal::kIds);  // the header's checks said why
        release();
        letterview::LetGo(std::move(w));
        return {};
      }
      py::object uid = _CoreLetter::NextUniqueNr();
      l->Build(uid, hdr, pld);
      if (l->isValid()) return {w, c_.sndXT, c_.sndID, c_.sndAttached, !bInternal_};
      jobtally::Refused(jobtally::Refusal::kOther);
      release();
      hopkit::CleanUpIfAny(hdr);
      hopkit::CleanUpIfAny(w);
      return {};
    }
  // Made here in C++ (not by a class put in the runtime's place).
  bool own = !bInternal_ && OwnClass<_XMsgHeaderImpl>(kHeaderModule, "_XMsgHeaderImpl");
  py::object hdr = MakeHeader(clrID_, lblID_, c_.rcvID, c_.sndID, bInternal_);
  if (!HeaderValid(hdr)) {
    jobtally::Refused(jobtally::Refusal::kIds);
    release();
    hopkit::CleanUpIfAny(hdr);
    return {};
  }
  py::object uid = _CoreLetter::NextUniqueNr();
  own = own && OwnClass<_LetterCore>(kLetterModule, "_LetterCore");
  py::object res = MakeLetter(uid, hdr, pld);
  if (LetterValid(res)) return {res, c_.sndXT, c_.sndID, c_.sndAttached, own};
  jobtally::Refused(jobtally::Refusal::kOther);
  release();
  hopkit::CleanUpIfAny(hdr);
  hopkit::CleanUpIfAny(res);
  return {};
}

}  // namespace

bool TakesSends() {
  const py::object cn = gatelinkport::Connector();
  return !cn.is_none() && pyx::Truth(gatelinkport::IsLcErrorFreeOf(cn)) && !ShutdownBegun();
}

py::object HelperB(py::handle lblID_, py::handle clrID_, py::handle rcvID_, py::handle payload_, bool bInternal_,
                   bool bBroadcast_) {
  Built b = CheckAndBuild(lblID_, clrID_, rcvID_, payload_, bInternal_, bBroadcast_);
  if (!b.msg) return py::reinterpret_borrow<py::object>(_LetterPostCore::FailedTuple());
  return py::make_tuple(b.msg, b.sndXT);
}

Built CheckAndBuild(py::handle lblID_, py::handle clrID_, py::handle rcvID_, py::handle payload_, bool bInternal_,
                    bool bBroadcast_) {
  const Built failed;
  // A send whose way is recorded (for a route its caller may keep).
  const bool recording = relayroute::Armed();
  if (recording) ++relayroute::Now().sends;
  // This thread's kept answers, found once (each reach of a thread's own variable is a call).
  SendKept& kept = *tSend;
  // 1, 2: the runtime takes no messages now; internal messages are not supported.
  // The connector is read once (one take of the access lock) for the connection test, the
  // error-free query and the kept tasks' key; a withdrawal during the send is as if it came
  // after the forwarders' own read.
  const py::object cn = gatelinkport::Connector();
  if (cn.is_none() || !pyx::Truth(gatelinkport::IsLcErrorFreeOf(cn)) || ShutdownBegun()) {
    jobtally::Refused(jobtally::Refusal::kNotTaking);  // silent by design, counted all the same
    return failed;
  }
  if (bInternal_ && !msgids::FeatureSwitch("_IsInternalQueueSupportEnabled")) return failed;

  Checked c;
  c.lbl = lblID_;
  c.clr = clrID_;
  // 4, 5: the sender.
  // The sender's and the receiver's queries, each facade walked once for this send.
  FacadeOf sndF, rcvF;
  // The kept tasks' key, read once for the sender's and the receiver's look-up: a change
  // counted between the two is as if it came after the send's start.
  const std::optional<pyx::MemoKey> tasksKey = KeyNow(cn);
  // With the count of link changes, read before anything is asked: the send's key.
  std::optional<pyx::MemoKey> key;
  if (tasksKey) key = pyx::MemoKey(*tasksKey).Count(linkepoch::Link());
  const bool plain = !bInternal_ && !bBroadcast_;
  SideHit snd;
  const bool sndHit = plain && key && FindSide(kept.snd, *key, cn, snd, [](const py::object& xt_) {
    py::object now = gatelinkport::CurXTask();
    return now.ptr() == xt_.ptr() && !appjobview::Facade(now).IsDetached() ? now : py::object(py::none());
  });
  // What the facades' walks found, for the record.
  appjobview::Kept sndK, rcvK;
  bool sndKnown = false, rcvKnown = false;
  if (sndHit) {
    c.sndXT = snd.xt;
    c.sndAttached = true;  // kept only with its connection
    sndK = snd.k;
    sndKnown = true;
  } else {
    c.sndXT = CallingXTask(tasksKey, cn, c.sndAttached, sndF);
  }
  if (c.sndXT.is_none()) {
    jobtally::Refused(jobtally::Refusal::kSender);
    journalface::_LogWarning(Text(K::eLogMsg_QyrMsgMgrImpl_TID_014, {c.Mid()}));
    return failed;
  }
  // The sender's facade, for what is asked of it (after a kept answer no longer holds).
  auto sndFacade = [&]() -> appjobview::Facade& {
    if (!sndF) sndF.emplace(c.sndXT);
    return *sndF;
  };
  const py::object sndCfg = sndHit ? snd.cfg : sndFacade().TaskConfig();
  bool python = false;
  if (!QueueSwitch(sndCfg, true, &python) &&
      msgids::FeatureSwitch("_IsSenderExternalQueueSupportMandatory")) {
    Refuse(EC::UE_00236, K::eLogMsg_QyrMsgMgrImpl_TID_002, {c.Mid()});
    return failed;
  }
  // 6: ids and flags.
  c.sndID = sndHit && Holds(cn, key, python, c.sndXT, snd.k) ? snd.uid : sndFacade().TaskUID();
  if (!sndHit && plain && key && sndF) KeepSide(kept.snd, *key, *sndF, sndCfg, c.sndID);
  if (recording && !sndHit && sndF) sndKnown = sndF->Keepable(sndK);
  py::object rcvID = py::reinterpret_borrow<py::object>(rcvID_);
  py::object rcvXT = py::none();
  const msgids::FrontIds& front = msgids::Front();
  const bool preDefRcv = IsPredefined(rcvID_);
  const bool dontCareRcv = preDefRcv && pyx::Equal(rcvID_, front.dontCare());
  const bool dontCareLbl = IsPredefined(lblID_, &msgids::FrontIds::dontCare, front);
  const bool dontCareClr = IsPredefined(clrID_, &msgids::FrontIds::dontCare, front);
  // 7: a don't-care receiver.
  if (dontCareRcv) {
    if (!msgids::FeatureSwitch("_IsAnonymousAddressingEnabled")) {
      Refuse(EC::UE_00195, K::eLogMsg_QyrMsgMgrImpl_TID_028, {c.Mid(), IdTextObj(rcvID)});
      return failed;
    }
    if (dontCareLbl && dontCareClr) {
      Refuse(EC::UE_00196, K::eLogMsg_QyrMsgMgrImpl_TID_029, {c.Mid(), IdTextObj(lblID_), IdTextObj(clrID_), c.Min()});
      return failed;
    }
  }
  // 8: a receiver given as a member of an integer enumeration.
  if (!bInternal_ && !bBroadcast_ && !PyLong_CheckExact(rcvID.ptr()) && msgids::IsIntEnumMember(rcvID)) {
    if (preDefRcv && pyx::Equal(rcvID, front.mainTask())) {
      rcvID = _CoreCommons::_GetMainXTask();
      if (rcvID.is_none()) {
        Refuse(EC::UE_00197, K::eLogMsg_QyrMsgMgrImpl_TID_032, {c.Mid()});
        return failed;
      }
    } else {
      rcvID = pyx::Attr(rcvID, "value"_n);
    }
  }
  // 9, 10: the receiver by its kind.
  const bool intRcv = PyLong_Check(rcvID.ptr());
  const bool xtaskRcv = !intRcv && pyx::IsInstance(rcvID, XTaskInterface());
  if (xtaskRcv) {
    appjobview::Facade named(rcvID);  // the object stays held by rcvXT below
    if (named.IsDetached() || named.TaskUID().is_none()) {
      Refuse(EC::UE_00198, K::eLogMsg_QyrMsgMgrImpl_TID_019, {c.Mid(), py::reinterpret_borrow<py::object>(rcvID_)});
      return failed;
    }
    rcvXT = rcvID;
    rcvID = named.TaskUID();
  } else if (!intRcv) {
    Refuse(EC::UE_00199, K::eLogMsg_QyrMsgMgrImpl_TID_016, {c.Mid(), TypeNameObj(rcvID_)});
    return failed;
  } else if (PyLong_CheckExact(rcvID.ptr()) ? _PyLong_Sign(rcvID.ptr()) == 0 : pyx::Equal(rcvID, py::int_(0))) {
    rcvID = c.sndID;
  }
  // 11: an external message to the sender itself.
  if (!bInternal_ && !bBroadcast_ && EqualIds(rcvID, c.sndID) &&
      !msgids::FeatureSwitch("_IsSelfExternalMessagingEnabled")) {
    Refuse(EC::UE_00200, K::eLogMsg_QyrMsgMgrImpl_TID_031, {c.Mid(), c.sndID});
    return failed;
  }
  // 12: the receiver resolved.
  const py::object given = py::reinterpret_borrow<py::object>(rcvID_);
  if (bInternal_) {
    if (!QueueSwitch(sndFacade().TaskConfig(), false)) {
      Refuse(EC::UE_00201, K::eLogMsg_QyrMsgMgrImpl_TID_015, {c.Mid(), c.sndID});
      return failed;
    }
    rcvID = c.sndID;
    rcvXT = c.sndXT;
  } else if (bBroadcast_) {
    rcvID = py::reinterpret_borrow<py::object>(front.broadcast());
  } else if (!dontCareRcv) {
    // The receiver by id as this thread's last send found it, while that holds.
    const long long lookId = plain && !xtaskRcv && PyLong_CheckExact(rcvID_.ptr()) && !python ? msgids::KeyableID(rcvID) : 0;
    std::optional<ReceiverKey> rcvKey;
    if (lookId != 0 && key) rcvKey = ReceiverKey(*key).Count(static_cast<uint64_t>(lookId));
    SideHit rcv;
    bool rcvHit = false;
    if (!xtaskRcv) {
      if (!_JobIDKit::IsValidAppJobID(rcvID)) {
        Refuse(EC::UE_00202, K::eLogMsg_QyrMsgMgrImpl_TID_017, {c.Mid(), given});
        return failed;
      }
      rcvHit = rcvKey && FindSide(kept.rcv, *rcvKey, cn, rcv, [&](const py::object& xt_) {
                 py::object now = gatelinkport::XTask(rcvID);
                 if (now.ptr() != xt_.ptr()) return py::object(py::none());
                 appjobview::Facade f(now);
                 return !f.IsDetached() && (f.IsRunning() || f.IsStopping() || f.IsCanceling()) ? now
                                                                                                : py::object(py::none());
               });
      rcvXT = rcvHit ? rcv.xt : XTaskByID(rcvID, tasksKey, cn, rcvF);
    }
    if (rcvXT.is_none()) {
      Refuse(EC::UE_00203, K::eLogMsg_QyrMsgMgrImpl_TID_018, {c.Mid(), given});
      return failed;
    }
    auto rcvFacade = [&]() -> appjobview::Facade& {
      if (!rcvF) rcvF.emplace(rcvXT);
      return *rcvF;
    };
    // A kept receiver was found running, stopping or canceling.
    if (!rcvHit && !rcvFacade().IsRunning() && !rcvFacade().IsStopping() && !rcvFacade().IsCanceling()) {
      if (!ShutdownBegun()) Refuse(EC::UE_00205, K::eLogMsg_QyrMsgMgrImpl_TID_020, {c.Mid(), given});
      else jobtally::Refused(jobtally::Refusal::kReceiverEnded);
      return failed;
    }
    const py::object rcvCfg = rcvHit ? rcv.cfg : rcvFacade().TaskConfig();
    if (!QueueSwitch(rcvCfg, true, &python)) {
      Refuse(EC::UE_00206, K::eLogMsg_QyrMsgMgrImpl_TID_021, {c.Mid(), given});
      return failed;
    }
    rcvID = rcvHit && Holds(cn, key, python, rcvXT, rcv.k) ? rcv.uid : rcvFacade().TaskUID();
    if (rcvKey && !rcvHit && rcvF && Holds(cn, key)) KeepSide(kept.rcv, *rcvKey, *rcvF, rcvCfg, rcvID);
    if (recording) {
      if (rcvHit) {
        rcvK = rcv.k;
        rcvKnown = true;
      } else if (rcvF) {
        rcvKnown = rcvF->Keepable(rcvK);
      }
    }
  }
  c.rcvID = rcvID;
  // 13, 14: label and cluster.
  if (!HelperA(lblID_, clrID_, dontCareLbl, dontCareClr, bBroadcast_, front)) {
    RefuseWhy(bBroadcast_ ? EC::UE_00207 : EC::UE_00208,
              bBroadcast_ ? K::eLogMsg_QyrMsgMgrImpl_TID_027 : K::eLogMsg_QyrMsgMgrImpl_TID_022, c.Six(), "; ",
              IdRefusalWhy(lblID_, clrID_, dontCareLbl, dontCareClr, bBroadcast_, front));
    return failed;
  }
  // 15: the payload's kind.
  if (!payload_.is_none() && !facadeport::Get().isOwnPayload(payload_) && !pyx::IsInstance(payload_, msgids::ApiClass("IPayload")) &&
      !PyDict_Check(payload_.ptr())) {
    const Args t = c.Texts();
    Refuse(EC::UE_00155, K::eLogMsg_QyrMsgMgrImpl_TID_023,
           {c.Mid(), pyx::Attr(msgids::ApiClass("IPayload"), "__name__"_n), pyx::Attr(py::handle(reinterpret_cast<PyObject*>(&PyDict_Type)), "__name__"_n), TypeNameObj(payload_),
            t[0], t[1], t[2], t[3], c.Min()});
    return failed;
  }
  // A plain send to a task by id whose every answer came from the runtime's own members.
  if (recording && plain && tasksKey && !python && sndKnown && rcvKnown && !dontCareRcv && !xtaskRcv &&
      PyLong_CheckExact(rcvID_.ptr()) && (dontCareLbl || dontCareClr)) {
    relayroute::Record& r = relayroute::Now();
    r.sndXT = c.sndXT;
    r.sndID = c.sndID;
    r.rcvXT = rcvXT;
    r.rcvID = c.rcvID;
    r.sndKept = sndK;
    r.rcvKept = rcvK;
    relayroute::Note(relayroute::kChecked, cn);
  } else if (recording && bBroadcast_ && !bInternal_ && relayroute::Now().broadcast && tasksKey && !python && sndKnown &&
             (dontCareLbl || dontCareClr)) {
    // A broadcast whose sender's every answer came from the runtime's own members.
    relayroute::Record& r = relayroute::Now();
    r.sndXT = c.sndXT;
    r.sndID = c.sndID;
    r.sndKept = sndK;
    relayroute::Note(relayroute::kChecked, cn);
  }
  Built b = Build(c, lblID_, clrID_, payload_, bInternal_);
  // Built by the runtime's own classes, its payload none or the gate's own as given.
  if (recording && b.msg && b.own &&
      (payload_.is_none() ? letterview::Letter(b.msg).payload().is_none()
                          : facadeport::Get().isOwnPayload(payload_) && letterview::Letter(b.msg).payload().ptr() == payload_.ptr()))
    relayroute::Note(relayroute::kBuilt);
  return b;
}

}  // namespace qyr::letterpost
