// The dispatcher's records: the delivery retry map and the back-log entry.
#include <cctype>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobtally.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayenvoyface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/lettercore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterstate.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace corerelay;

namespace corerelay {

std::string JoinedTaskIDs(py::handle targets_) {
  const std::string sep = _CoreWordingVault::GetText(K::eMisc_Shared_FmtStr_027);
  std::string out;
  bool first = true;
  for (py::handle t : targets_) {
    if (!first) out += sep;
    out += pyx::Str(AgentTaskID(t));
    first = false;
  }
  return out;
}

// ---- messages dropped from the back log ------------------------------------------------

namespace {
// "task <name> (id <id>)" of a target's receiver as its own end names it, also once the
// target is cleaned up; what is no longer known is left out.
std::string ReceiverText(py::handle target_) {
  std::string who;
  pyx::Quietly([&] {
    const TargetParts tp(target_);
    static const pyx::Hop<_IDispAgent> hop("_agentTaskID", pyx::HopKind::kVirtual);
    if (tp.agent.is_none()) {
      if (tp.own) who = tp.own->GoneAgent();
    } else if (const _IDispAgent* r = hop.Native(tp.agent)) {
      who = r->DispEndedAs();
    }
    if (who.empty() && !tp.agent.is_none()) {
      py::object tid = tp.TaskID();
      if (!tid.is_none()) who = pyx::Str(tid);
    }
  });
  return who.empty() ? std::string("a receiving task that has ended") : "task " + who;
}

std::string Messages(int64_t n_) {
  return std::to_string(n_) + (n_ == 1 ? " accepted message" : " accepted messages");
}
}  // namespace

DropTally::~DropTally() { pyx::Quietly([&] { Report(); }); }

void DropTally::Count(py::handle target_, EWhy why_) {
  const py::object agent = TargetParts(target_).agent;
  const bool known = !agent.is_none();
  for (Row& r : rows_) {
    if (r.why == why_ && (known ? r.agent.is(agent) : r.agent.is_none() && r.who == ReceiverText(target_))) {
      ++r.n;
      return;
    }
  }
  int64_t tid = 0;
  pyx::Quietly([&] {
    long long v = 0;
    const TargetParts tp(target_);
    py::object t = tp.agent.is_none() ? py::object(py::none()) : tp.TaskID();
    // A target whose receiver ended still knows the id it last answered.
    if (t.is_none() && tp.own) t = tp.own->KeptTaskID();
    if (msgids::PlainInt64(t.ptr(), v)) tid = v;
  });
  rows_.push_back(Row{agent, why_, ReceiverText(target_), 1, tid});
}

void DropTally::CountEntry(py::handle entry_) {
  py::object targets = EntryParts(entry_).Field(_DispBackJournalItem::kAt, "_dispatchTargets"_n);
  if (targets.is_none()) return;
  for (py::handle dt : targets) Count(dt);
}

void DropTally::Report() {
  std::vector<Row> rows;
  rows.swap(rows_);
  for (Row& r : rows) {
    if (r.tid != 0) jobtally::DroppedFor(r.tid, r.n);
    std::string text;
    if (r.why == EWhy::eReceiverEnded) {
      r.who[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(r.who[0])));
      text = r.who + " ended with " + Messages(r.n) + " still in the dispatcher's back log; not delivered, they are dropped.";
    } else {
      text = "The dispatcher ended with " + Messages(r.n) + " for " + r.who +
             " still in its back log; not delivered, they are dropped.";
    }
    journalface::_LogWarning(text);
  }
}

bool OwnRecords(int64_t& limit_) {
  // The limit, kept under both classes' tags where they are the runtime's own.
  static pyx::Memo<int64_t> kept("the dispatcher's own back log records and their retry limit (OwnRecords)",
                                 "kept-own-records");
  const py::handle relayCls = _CoreRelay::PyClass();
  auto* relay = reinterpret_cast<PyTypeObject*>(relayCls.ptr());
  PyTypeObject* entry = pyx::BoundType<_DispBackJournalItem>();
  if (!entry) return false;
  auto ask = [&]() -> std::optional<int64_t> {
    py::object e = pyx::Attr(relayCls, "_DispBackJournalItem"_n), m = pyx::Attr(relayCls, "_DeliveryRetryMap"_n);
    if (e.ptr() != reinterpret_cast<PyObject*>(entry) ||
        m.ptr() != reinterpret_cast<PyObject*>(pyx::BoundType<_DeliveryRetryMap>()))
      return std::nullopt;
    py::object l = pyx::Attr(e, "_MAX_RETRY_COUNT", pyx::orValue(py::int_(_DispBackJournalItem::kMaxRetryCount)));
    if (!PyLong_CheckExact(l.ptr())) return std::nullopt;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(l.ptr(), &overflow);
    if (overflow) return std::nullopt;
    return static_cast<int64_t>(v);
  };
  const pyx::MemoKey key = pyx::MemoKey::Now().Type(relay).Type(entry);
  if (const int64_t* l = kept.Find(key, ask)) {
    limit_ = *l;
    return true;
  }
  const std::optional<int64_t> l = ask();
  if (!l) return false;
  kept.Keep(key, *l);
  limit_ = *l;
  return true;
}

}  // namespace corerelay

namespace {

bool GreaterOrEqual(py::handle a_, py::handle b_) {
  const int r = PyObject_RichCompareBool(a_.ptr(), b_.ptr(), Py_GE);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

py::object PlusOne(py::handle v_) {
  PyObject* r = PyNumber_Add(v_.ptr(), py::int_(1).ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

py::list Keys(py::handle dict_) {
  PyObject* k = PyDict_Keys(dict_.ptr());
  if (!k) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(k);
}

void SetItem(py::handle dict_, py::handle key_, py::handle v_) {
  if (PyDict_SetItem(dict_.ptr(), key_.ptr(), v_.ptr()) < 0) throw py::error_already_set();
}

// Empties a retry map's counts: a dict of the host at once, anything else by its `clear`.
void ClearMap(py::handle map_) {
  if (map_.is_none()) return;
  if (PyDict_CheckExact(map_.ptr())) {
    PyDict_Clear(map_.ptr());
    return;
  }
  pyx::CallAttr(map_, "clear"_n);
}

}  // namespace

// ---- delivery retry map -----------------------------------------------------------------

_DeliveryRetryMap::_DeliveryRetryMap(py::handle maxRetry_, py::handle map_) {
  f_.Set(kMr, py::reinterpret_borrow<py::object>(maxRetry_));
  f_.Set(kMap, py::reinterpret_borrow<py::object>(map_));
}

_DeliveryRetryMap* _DeliveryRetryMap::FromPy(py::handle obj_) {
  return dynamic_cast<_DeliveryRetryMap*>(_AOCommon::AsRoot(obj_));
}

py::object _DeliveryRetryMap::Count(py::handle agentTID_) const {
  py::object map = f_.Get(kMap);
  if (agentTID_.is_none() || map.is_none()) return py::object();
  PyObject* c = PyDict_GetItemWithError(map.ptr(), agentTID_.ptr());
  if (!c) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::object();
  }
  return py::reinterpret_borrow<py::object>(c);
}

bool _DeliveryRetryMap::AtLimit(py::handle count_) const {
  py::object mr = f_.Get(kMr);
  return !mr.is_none() && GreaterOrEqual(count_, mr);
}

bool _DeliveryRetryMap::_IsThresholdReached(py::handle agentTID_) const {
  py::object c = Count(agentTID_);
  return c && AtLimit(c);
}

bool _DeliveryRetryMap::_UpdateMap(py::handle agentTID_, bool bWarn_) {
  if (agentTID_.is_none()) return false;
  py::object mr = f_.Get(kMr);
  if (mr.is_none()) return false;  // cleaned up: nothing to count against
  py::object map = f_.Get(kMap);
  if (map.is_none()) {
    map = py::dict();
    f_.Set(kMap, map);
  }
  py::object c = Count(agentTID_);
  c = c ? PlusOne(c) : py::object(py::int_(1));
  SetItem(map, agentTID_, c);
  if (bWarn_ && pyx::Equal(c, mr)) Warn(K::eLogMsg_CoreRelay_TID_012, {mr, py::reinterpret_borrow<py::object>(agentTID_)});
  return AtLimit(c);
}

py::object _DeliveryRetryMap::_UpdateMapByList(py::handle lstTasks_) {
  py::object map = f_.Get(kMap);
  if (map.is_none()) return py::none();
  // Walks over copies of the keys: the map changes on the way.
  for (py::handle k : Keys(map)) {
    if (!Contains(lstTasks_, k) && PyDict_DelItem(map.ptr(), k.ptr()) < 0) throw py::error_already_set();
  }
  py::list reached;
  for (py::handle k : Keys(map)) {
    py::object c = PlusOne(Count(k));
    SetItem(map, k, c);
    if (AtLimit(c)) reached.append(k);
  }
  if (reached.empty()) return py::none();
  return reached;
}

void _DeliveryRetryMap::_RemoveTask(py::handle agentTID_) {
  // Every delivery asks: an empty map (the usual case) answers without a look-up.
  if (agentTID_.is_none()) return;
  if (py::object map = f_.Get(kMap); map.is_none() || (PyDict_CheckExact(map.ptr()) && PyDict_GET_SIZE(map.ptr()) == 0))
    return;
  if (!Count(agentTID_)) return;
  if (PyDict_DelItem(f_.Get(kMap).ptr(), agentTID_.ptr()) < 0) throw py::error_already_set();
}

bool _DeliveryRetryMap::IsEmpty() const {
  py::object map = f_.Get(kMap);
  return map.is_none() || (PyDict_CheckExact(map.ptr()) && PyDict_GET_SIZE(map.ptr()) == 0);
}

void _DeliveryRetryMap::_CleanUp() {
  ClearMap(f_.Get(kMap));
  f_.Clear();
}

// ---- back-log entry ---------------------------------------------------------------------

void _DispBackJournalItem::Fill(py::handle bXMsg_, py::handle msgUID_, py::handle msgDump_, py::handle lstDispTgt_,
                                py::handle pldDump_, py::handle bCustomPL_, py::handle customDesCB_) {
  const std::pair<Field, py::handle> given[] = {{kAt, lstDispTgt_}, {kBC, bCustomPL_}, {kBX, bXMsg_},
                                                {kCb, customDesCB_}, {kDm, msgDump_},  {kDp, pldDump_}};
  for (const auto& [f, v] : given) f_.Set(f, py::reinterpret_borrow<py::object>(v));
  rc_.store(1, std::memory_order_release);
  f_.Set(kUid, py::reinterpret_borrow<py::object>(msgUID_));
}

_DispBackJournalItem::_DispBackJournalItem(py::handle bXMsg_, py::handle msgUID_, py::handle msgDump_,
                                           py::handle lstDispTgt_, py::handle retryMap_, py::handle pldDump_,
                                           py::handle bCustomPL_, py::handle customDesCB_) {
  Fill(bXMsg_, msgUID_, msgDump_, lstDispTgt_, pldDump_, bCustomPL_, customDesCB_);
  // The runtime's own map is made when first read.
  if (int64_t own = 0; OwnRecords(own)) {
    mapLater_ = own;
    f_.Set(kRm, py::reinterpret_borrow<py::object>(retryMap_));
    return;
  }
  const py::handle relay = _CoreRelay::PyClass();
  const py::object limit =
      pyx::Attr(pyx::Attr(relay, "_DispBackJournalItem"_n), "_MAX_RETRY_COUNT", pyx::orValue(py::int_(kMaxRetryCount)));
  // Otherwise the map is made now, the runtime's own directly; a class put in its place is
  // called.
  py::object mapCls = pyx::Attr(relay, "_DeliveryRetryMap"_n);
  static const py::handle ownMap = py::detail::get_type_handle(typeid(_DeliveryRetryMap), false);
  f_.Set(kRm, mapCls.ptr() == ownMap.ptr() ? pyx::CastNew(std::make_shared<_DeliveryRetryMap>(limit, retryMap_))
                                             : mapCls(limit, py::arg("map_") = retryMap_));
}

namespace {

// Emptied entries kept for new back-logged messages: as many as a back log of the default
// size holds, so that one that fills and drains in turn makes none; more are destroyed as
// usual. Read and written with the GIL held; what is kept at the end of the process is
// left to it.
constexpr size_t kStockMax = 256;

std::vector<py::object>& Stock() {
  static auto* stock = [] {
    auto* v = new std::vector<py::object>();  // never destroyed: used until the process ends
    v->reserve(kStockMax);
    return v;
  }();
  return *stock;
}

// No weak reference and no attribute set on the instance itself.
bool HoldsNothingOfItsOwn(PyObject* o_) {
  if (reinterpret_cast<py::detail::instance*>(o_)->weakrefs) return false;
  PyObject** dict = _PyObject_GetDictPtr(o_);
  return !dict || !*dict || PyDict_GET_SIZE(*dict) == 0;
}

}  // namespace

py::object _DispBackJournalItem::Make(py::handle bXMsg_, py::handle msgUID_, py::handle msgDump_,
                                      py::handle lstDispTgt_, py::handle retryMap_, py::handle pldDump_,
                                      py::handle bCustomPL_, py::handle customDesCB_, std::optional<int64_t> limit_,
                                      _DispBackJournalItem*& own_) {
  std::vector<py::object>& stock = Stock();
  if (limit_ && !stock.empty()) {
    py::object o = std::move(stock.back());
    stock.pop_back();
    _DispBackJournalItem* e = pyx::As<_DispBackJournalItem>(o);  // the stock's own
    e->Fill(bXMsg_, msgUID_, msgDump_, lstDispTgt_, pldDump_, bCustomPL_, customDesCB_);
    e->mapLater_ = *limit_;
    e->f_.Set(kRm, py::reinterpret_borrow<py::object>(retryMap_));
    e->ResetCleanupFlag();
    own_ = e;
    return o;
  }
  auto made = std::make_shared<_DispBackJournalItem>(bXMsg_, msgUID_, msgDump_, lstDispTgt_, retryMap_, pldDump_,
                                                     bCustomPL_, customDesCB_);
  own_ = made.get();
  return pyx::CastNew(made);
}

void _DispBackJournalItem::Recycle(py::object entry_) {
  std::vector<py::object>& stock = Stock();
  PyObject* o = entry_.ptr();
  if (stock.size() >= kStockMax || !o || Py_REFCNT(o) != 1 || !HoldsNothingOfItsOwn(o)) return;
  _DispBackJournalItem* e = pyx::As<_DispBackJournalItem>(entry_, pyx::exactly);
  // Only one that its clean-up emptied (every field none, no image).
  if (!e || !e->_isCleanedUp() || e->rc_.load(std::memory_order_acquire) >= 0 || e->img_) return;
  stock.push_back(std::move(entry_));
}

_DispBackJournalItem* _DispBackJournalItem::FromPy(py::handle obj_) {
  return dynamic_cast<_DispBackJournalItem*>(_AOCommon::AsRoot(obj_));
}

py::object _DispBackJournalItem::_message() {
  if (f_.IsNone(kUid)) return py::none();
  if (!f_.IsNone(kM)) return f_.Get(kM);
  py::object m;
  if (img_ && !pyx::Truth(f_.Get(kBC))) {
    // What the rebuild from the dump gives, from the image: the message, then the payload
    // that travelled apart attached to it.
    m = img_->Rebuild();
    if (!f_.IsNone(kDp)) pyx::As<_LetterCore>(m)->AttachPayload(f_.Get(kDp));
  } else {
    m = _CoreRelay::_DeserializeMsg(f_.Get(kBX), f_.Get(kUid), f_.Get(kDm), f_.Get(kDp), f_.Get(kBC), f_.Get(kCb));
  }
  // None keeps the entry rebuildable: the next read tries again.
  if (!m.is_none()) f_.Set(kM, m);
  return m;
}

void _DispBackJournalItem::MakeMap() const {
  const py::int_ limit(*mapLater_);
  mapLater_.reset();
  f_.Set(kRm, pyx::CastNew(std::make_shared<_DeliveryRetryMap>(limit, f_.Get(kRm))));
}

void _DispBackJournalItem::MakeDump() const {
  dumpLater_ = false;
  if (img_) f_.Set(kDm, img_->Dump());
}

bool _DispBackJournalItem::_isMaxRetryCountReached() const {
  return rc_.load(std::memory_order_acquire) >= kMaxRetryCount;
}

py::object _DispBackJournalItem::_UpdateDispTargetList(py::handle lstDispTgt_) {
  // The list is changed in place: only a list will do.
  if (!PyList_Check(lstDispTgt_.ptr())) throw py::type_error("a list of dispatch targets is required");
  py::list lst = py::reinterpret_borrow<py::list>(lstDispTgt_);
  py::list ids;
  for (py::handle t : lst) ids.append(AgentTaskID(t));
  py::object reached = py::none();
  if (_DeliveryRetryMap* rm = _DeliveryRetryMap::FromPy(Get(kRm))) reached = rm->_UpdateMapByList(ids);

  py::object givenUp = py::none();
  if (!reached.is_none()) {
    py::list out, kept;
    for (py::handle t : lst) (Contains(reached, AgentTaskID(t)) ? out : kept).append(t);
    // The caller's list itself shrinks (by identity: equal targets of one agent all go).
    if (PyList_SetSlice(lst.ptr(), 0, PY_SSIZE_T_MAX, kept.ptr()) < 0) throw py::error_already_set();
    givenUp = std::move(out);
  }
  py::object old = f_.Get(kAt);
  // Never the list just given: emptying it would take every target away.
  if (!old.is_none() && !old.is(lst)) ClearList(old);
  f_.Set(kAt, lst.empty() ? py::object(py::none()) : py::object(lst));
  return givenUp;
}

void _DispBackJournalItem::KeepTargets(py::list lstDispTgt_) {
  py::object old = f_.Get(kAt);
  if (!old.is_none() && !old.is(lstDispTgt_)) ClearList(old);
  f_.Set(kAt, lstDispTgt_.empty() ? py::object(py::none()) : py::object(lstDispTgt_));
}

bool _DispBackJournalItem::_UpdateRetryCounter(py::handle lstDispTgt_) {
  const bool reached = _isMaxRetryCountReached();
  if (rc_.load(std::memory_order_acquire) >= 0) rc_.fetch_add(1, std::memory_order_acq_rel);
  f_.Set(kAt, py::reinterpret_borrow<py::object>(lstDispTgt_));
  return reached;
}

void _DispBackJournalItem::_CleanUp() {
  if (f_.IsNone(kDm) && !img_) return;
  img_.reset();
  dumpLater_ = false;
  py::object m = f_.Get(kM);
  if (!m.is_none()) {
    // A payload handed on unserialised is the one every receiver holds: the entry does not
    // own it, so it leaves the rebuilt message before that message's clean-up.
    if (!f_.IsNone(kDp) && !pyx::Truth(f_.Get(kBC))) {
      if (auto* parts = letterstate::As<_LetterParts>(m)) parts->TakePayload();
    }
    hopkit::CleanUp(m);
    f_.Set(kM, py::none());
  }
  f_.Set(kDp, py::none());
  f_.Set(kDm, py::none());
  py::object at = f_.Get(kAt);
  if (!at.is_none()) ClearList(at);
  f_.Set(kAt, py::none());
  py::object rm = f_.Get(kRm);
  if (mapLater_) {
    // The counts of a map not made are emptied as its clean-up would empty them.
    mapLater_.reset();
    ClearMap(rm);
  } else {
    hopkit::CleanUpIfAny(rm);
  }
  f_.Set(kRm, py::none());
  for (Field f : {kBX, kCb, kUid}) f_.Set(f, py::none());
  rc_.store(-1, std::memory_order_release);
}

}  // namespace qyr
