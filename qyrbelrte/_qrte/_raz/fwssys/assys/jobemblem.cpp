#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobemblem.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/badgecount.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

_JobEmblem::_JobEmblem(py::object taskName_, py::object taskID_, py::object threadUID_, py::object threadNID_,
                       bool bEnclHThrd_, py::object taskType_, py::object trMask_, bool bEnclSThrd_,
                       bool bAutoEncl_, bool bRcTask_, py::object fwsID_, bool bXQ_, bool bIQ_)
    : bEnclHThrd_(bEnclHThrd_), bEnclSThrd_(bEnclSThrd_), bAutoEncl_(bAutoEncl_), bRcTask_(bRcTask_), bXQ_(bXQ_),
      bIQ_(bIQ_) {
  f_.Set(kFwsID, std::move(fwsID_));
  f_.Set(kTaskType, std::move(taskType_));
  f_.Set(kRights, std::move(trMask_));
  f_.Set(kTaskName, std::move(taskName_));
  f_.Set(kTaskID, std::move(taskID_));
  f_.Set(kThreadUID, std::move(threadUID_));
  f_.Set(kThreadNID, std::move(threadNID_));
  KeepOwnValues();
}

namespace {
// The enumeration's class once its module registered it (null before: no value is its member).
template <class E>
PyTypeObject* OwnEnumType() {
  static std::atomic<PyTypeObject*> kept{nullptr};
  PyTypeObject* t = kept.load(std::memory_order_acquire);
  if (!t) {
    if (pyx::detail::EnumEntry* e = pyx::detail::FindEnumOf<E>()) {
      t = reinterpret_cast<PyTypeObject*>(e->cls);  // held by the registry for good
      kept.store(t, std::memory_order_release);
    }
  }
  return t;
}
}  // namespace

void _JobEmblem::KeepOwnValues() {
  PyTypeObject* const kinds = OwnEnumType<_ETaskType>();
  PyTypeObject* const rights = OwnEnumType<_ETaskRightFlag>();
  uint8_t own = 0;
  // A value that does not read as a number is left to the predicates (their error is raised there).
  if (py::object k = Get(kTaskType); kinds && Py_TYPE(k.ptr()) == kinds) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(k.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
    } else {
      kindV_ = overflow == 0 ? v : overflow > 0 ? INT64_MAX : INT64_MIN;
      own |= kOwnKind;
    }
  }
  if (py::object r = Get(kRights); rights && Py_TYPE(r.ptr()) == rights) {
    const unsigned long long bits = PyLong_AsUnsignedLongLongMask(r.ptr());
    if (bits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
    } else {
      rightsV_ = bits;
      own |= kOwnRights;
    }
  }
  own_.store(own, std::memory_order_release);
}

template <class F>
bool _JobEmblem::KindIs(F f_, const char* name_) const {
  if (own_.load(std::memory_order_acquire) & kOwnKind) return f_(static_cast<_ETaskType>(kindV_));
  return Predicate(kTaskType, name_);
}

template <class F>
bool _JobEmblem::RightIs(F f_, const char* name_) const {
  if (own_.load(std::memory_order_acquire) & kOwnRights) return f_(rightsV_);
  return Predicate(kRights, name_);
}

bool _JobEmblem::isXTaskTask() const { return KindIs(tasktype::IsXTaskTask, "isXTaskTask"); }
bool _JobEmblem::isCoreHead() const { return KindIs(tasktype::IsCoreHead, "isCoreHead"); }
bool _JobEmblem::isCoreWorker() const { return KindIs(tasktype::IsCoreWorker, "isCoreWorker"); }
bool _JobEmblem::isCoreJob() const { return KindIs(tasktype::IsCoreJob, "isCoreJob"); }
bool _JobEmblem::isCCoreWorker() const { return KindIs(tasktype::IsCCoreWorker, "isCCoreWorker"); }
bool _JobEmblem::isXTaskThread() const { return KindIs(tasktype::IsXTaskThread, "isXTaskThread"); }
bool _JobEmblem::isMainXTaskThread() const { return KindIs(tasktype::IsMainXTaskThread, "isMainXTaskThread"); }
bool _JobEmblem::hasForeignErrorListnerTaskRight() const {
  return RightIs(taskright::HasForeignErrorListnerTaskRight, "hasForeignErrorListnerTaskRight");
}
bool _JobEmblem::hasDieXcpTargetTaskRight() const {
  return RightIs(taskright::HasDieXcpTargetTaskRight, "hasDieXcpTargetTaskRight");
}
bool _JobEmblem::hasErrorObserverTaskRight() const {
  return RightIs(taskright::HasErrorObserverTaskRight, "hasErrorObserverTaskRight");
}
bool _JobEmblem::hasDieExceptionDelegateTargetTaskRight() const {
  return RightIs(taskright::HasDieExceptionDelegateTargetTaskRight, "hasDieExceptionDelegateTargetTaskRight");
}

namespace {
// The enumeration class's own predicates, in C++ (as its properties compute them).
template <class E, class F, size_t N>
std::optional<bool> OwnPredicate(py::handle v_, const char* name_, const std::pair<const char*, F> (&table_)[N],
                                 bool (*apply_)(F, py::handle)) {
  static PyTypeObject* const cls = reinterpret_cast<PyTypeObject*>(pyx::EnumClass<E>().ptr());
  if (Py_TYPE(v_.ptr()) != cls) return std::nullopt;
  // Callers pass the literals of these tables: the address first, the text only then.
  for (const auto& [n, f] : table_) {
    if (n == name_) return apply_(f, v_);
  }
  for (const auto& [n, f] : table_) {
    if (std::strcmp(n, name_) == 0) return apply_(f, v_);
  }
  return std::nullopt;
}
}  // namespace

bool _JobEmblem::Predicate(size_t i, const char* name_) const {
  py::object v = Get(i);
  if (v.is_none()) return false;
  // A member of the runtime's own kind or rights enumeration answers in C++; anything else
  // (a plain value, another class) through its attribute.
  using TF = bool (*)(_ETaskType);
  using RF = bool (*)(uint64_t);
  static const std::pair<const char*, TF> kinds[] = {
      {"isCCoreWorker", tasktype::IsCCoreWorker},   {"isCoreWorker", tasktype::IsCoreWorker},
      {"isCoreJob", tasktype::IsCoreJob},           {"isCoreHead", tasktype::IsCoreHead},
      {"isXTaskThread", tasktype::IsXTaskThread},   {"isMainXTaskThread", tasktype::IsMainXTaskThread},
      {"isXTaskTask", tasktype::IsXTaskTask},       {"isMainXTaskTask", tasktype::IsMainXTaskTask}};
  static const std::pair<const char*, RF> rights[] = {
      {"hasForeignErrorListnerTaskRight", taskright::HasForeignErrorListnerTaskRight},
      {"hasDieXcpTargetTaskRight", taskright::HasDieXcpTargetTaskRight},
      {"hasErrorObserverTaskRight", taskright::HasErrorObserverTaskRight},
      {"hasDieExceptionDelegateTargetTaskRight", taskright::HasDieExceptionDelegateTargetTaskRight}};
  std::optional<bool> own;
  if (i == kTaskType) {
    own = OwnPredicate<_ETaskType>(v, name_, kinds, +[](TF f_, py::handle v_) {
      return f_(static_cast<_ETaskType>(pyx::EnumValueClamped(v_)));
    });
  } else if (i == kRights) {
    own = OwnPredicate<_ETaskRightFlag>(v, name_, rights, +[](RF f_, py::handle v_) {
      unsigned long long bits = PyLong_AsUnsignedLongLongMask(v_.ptr());
      if (bits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
      return f_(bits);
    });
  }
  return own ? *own : pyx::Truth(v.attr(name_));
}

py::object _JobEmblem::_Clone() const {
  std::shared_ptr<_JobEmblem> c = CloneShared();
  return c ? py::cast(c) : py::object(py::none());
}

std::shared_ptr<_JobEmblem> _JobEmblem::CloneShared() const {
  if (_isCleanedUp()) return nullptr;
  return std::make_shared<_JobEmblem>(*this, CopyTag{});
}

_JobEmblem::_JobEmblem(const _JobEmblem& src_, CopyTag)
    : _AbsSlotsObject(),
      kindV_(src_.kindV_),
      rightsV_(src_.rightsV_),
      bEnclHThrd_(src_.bEnclHThrd_),
      bEnclSThrd_(src_.bEnclSThrd_),
      bAutoEncl_(src_.bAutoEncl_),
      bRcTask_(src_.bRcTask_),
      bXQ_(src_.bXQ_),
      bIQ_(src_.bIQ_) {
  // The kind and rights never change before the clean-up: what the source read of them at
  // its construction holds for the copy.
  f_.SetFirst(src_.f_.GetSome(kTaskName, kTaskID, kThreadUID, kThreadNID, kTaskType, kRights, kFwsID));
  own_.store(src_.own_.load(std::memory_order_acquire), std::memory_order_release);
}

void _JobEmblem::_UpdateRuntimeIDs(py::object threadUID_, py::object threadNID_) {
  if (threadUID_) f_.Set(kThreadUID, std::move(threadUID_));
  if (threadNID_) f_.Set(kThreadNID, std::move(threadNID_));
}

std::string _JobEmblem::Text(bool bKind_, bool bThreadIDs_) {
  py::object name = dtaskName();
  std::string text = name.is_none() ? std::string() : pyx::Str(name);
  if (py::object id = dtaskUID(); !id.is_none()) text += "#" + pyx::Str(id);
  if (py::object kind = taskType(); bKind_ && !kind.is_none()) text += " " + pyx::Str(kind.attr("compactName"_n));
  if (bThreadIDs_) text += " (" + pyx::Str(threadUID()) + ", " + pyx::Str(threadNID()) + ")";
  return text;
}

void _JobEmblem::_CleanUp() {
  own_.store(0, std::memory_order_release);
  f_.Clear();
  badgecount::Bump();  // the task id that the relay keeps per target answers none from here
}

// ---- typed reads of a badge ------------------------------------------------------------

namespace {
template <class M>
struct Member {
  const char* name = nullptr;
  M fn{};
  pyx::KeepsCpp<1>* keeps = nullptr;
};

template <class M, size_t N>
const Member<M>* Find(Member<M> (&table_)[N], const char* name_) {
  // Callers pass the same literals (one copy in the library): the address first. A literal
  // of the table found so is remembered by its address (its text cannot change); a hit of
  // the memo needs no walk. Under the GIL.
  struct Memo {
    const char* name = nullptr;
    Member<M>* m = nullptr;
  };
  static Memo memo[16];
  Memo& slot = memo[(reinterpret_cast<std::uintptr_t>(name_) >> 3) & 15];
  if (slot.name == name_ && name_) return slot.m;
  Member<M>* hit = nullptr;
  for (auto& m : table_) {
    if (m.name == name_) {
      hit = &m;
      break;
    }
  }
  if (hit) {
    if (!hit->keeps) hit->keeps = new pyx::KeepsCpp<1>(hit->name);  // for the life of the process
    slot = Memo{hit->name, hit};
    return hit;
  }
  for (auto& m : table_) {
    if (std::strcmp(m.name, name_) == 0) {
      if (!m.keeps) m.keeps = new pyx::KeepsCpp<1>(m.name);  // for the life of the process
      return &m;
    }
  }
  return nullptr;
}

using Flag = bool (_JobEmblem::*)() const;
using Value = py::object (_JobEmblem::*)() const;

Member<Flag> gFlags[] = {
    {"isEnclosingPyThread", &_JobEmblem::isEnclosingPyThread, nullptr},
    {"isEnclosingStartupThread", &_JobEmblem::isEnclosingStartupThread, nullptr},
    {"isAutoEnclosed", &_JobEmblem::isAutoEnclosed, nullptr},
    {"isRcTask", &_JobEmblem::isRcTask, nullptr},
    {"isXTaskTask", &_JobEmblem::isXTaskTask, nullptr},
    {"isCoreHead", &_JobEmblem::isCoreHead, nullptr},
    {"isCoreWorker", &_JobEmblem::isCoreWorker, nullptr},
    {"isCoreJob", &_JobEmblem::isCoreJob, nullptr},
    {"isCCoreWorker", &_JobEmblem::isCCoreWorker, nullptr},
    {"isXTaskThread", &_JobEmblem::isXTaskThread, nullptr},
    {"isMainXTaskThread", &_JobEmblem::isMainXTaskThread, nullptr},
    {"isDrivingXTask", &_JobEmblem::isDrivingXTask, nullptr},
    {"isValid", &_JobEmblem::isValid, nullptr},
};
Member<Value> gValues[] = {
    {"dtaskUID", &_JobEmblem::dtaskUID, nullptr},
    {"dtaskName", &_JobEmblem::dtaskName, nullptr},
    {"threadUID", &_JobEmblem::threadUID, nullptr},
    {"threadNID", &_JobEmblem::threadNID, nullptr},
};
}  // namespace

std::optional<bool> BadgeFlagOf(py::handle badge_, const char* name_) {
  const Member<Flag>* m = Find(gFlags, name_);
  if (!m) return std::nullopt;
  const _JobEmblem* b = m->keeps->Typed<_JobEmblem>(badge_);
  if (!b) return std::nullopt;
  return (b->*(m->fn))();
}

py::object BadgeValueOf(py::handle badge_, const char* name_) {
  const Member<Value>* m = Find(gValues, name_);
  if (!m) return py::object();
  const _JobEmblem* b = m->keeps->Typed<_JobEmblem>(badge_);
  if (!b) return py::object();
  return (b->*(m->fn))();
}

}  // namespace qyr
