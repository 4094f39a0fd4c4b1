#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

std::atomic<int64_t> gMissingCleanup{0};
std::atomic<int64_t> gUninitialisedDestroyed{0};

}  // namespace

// ---- roots ---------------------------------------------------------------------------

_AORoot::_AORoot() { flag_.store(CleanupFlag::Live, std::memory_order_release); }

_AORoot::~_AORoot() {
  // The destruction check only counts: a destructor never logs, raises or blocks.
  switch (_cleanupFlag()) {
    case CleanupFlag::Live: gMissingCleanup.fetch_add(1, std::memory_order_relaxed); break;
    case CleanupFlag::Unset: gUninitialisedDestroyed.fetch_add(1, std::memory_order_relaxed); break;
    case CleanupFlag::CleanedUp: break;
  }
}

bool _AORoot::_MarkCleanedUp() {
  CleanupFlag expected = CleanupFlag::Live;
  return flag_.compare_exchange_strong(expected, CleanupFlag::CleanedUp, std::memory_order_acq_rel);
}

void _AORoot::CleanUp() { _AOCommon::CleanUp(*this); }

thread_local const _AORoot* gHookFreeCleanUp = nullptr;

std::string _AORoot::ToString() { return _AOCommon::ToString(*this); }

void _AORoot::ResetCleanupFlag() { _AOCommon::ResetCleanupFlag(*this); }

std::string _AORoot::_ToString() {
  report::Fatal(_EFwErrorCode::VFE_00471);
  return std::string();
}

int64_t _AORoot::_TotalNumMissingManagedCleanup() { return gMissingCleanup.load(); }
int64_t _AORoot::_TotalNumUninitialisedDestroyed() { return gUninitialisedDestroyed.load(); }

py::object PySelfOf(const _AbsSlotsObject& obj_) {
  const void* most = dynamic_cast<const void*>(&obj_);
  if (const auto* ti = pyx::detail::KnownInfo(typeid(obj_))) {
    py::handle h = py::detail::get_object_handle(most, ti);
    if (h) return py::reinterpret_borrow<py::object>(h);
  }
  std::shared_ptr<const _AbsSlotsObject> sp = obj_.weak_from_this().lock();
  if (sp) return py::cast(std::const_pointer_cast<_AbsSlotsObject>(sp));
  return py::none();
}

_AbsSlotsObject::_AbsSlotsObject() = default;
_AbsSlotsObject::~_AbsSlotsObject() = default;
_AbsObject::_AbsObject() = default;
_AbsObject::~_AbsObject() = default;

// ---- _AOCommon -----------------------------------------------------------------------

void _AOCommon::CleanUp(_AORoot& self_, const char* cleanupMethodName_) {
  switch (self_._cleanupFlag()) {
    case CleanupFlag::Unset: report::Fatal(_EFwErrorCode::VFE_00472); return;
    case CleanupFlag::CleanedUp: return;
    case CleanupFlag::Live: break;
  }
  // The flag is set before any hook runs, so a hook that cleans up its own object again
  // returns at once; of two racing callers only one gets past this point.
  if (!self_._MarkCleanedUp()) return;
  if (cleanupMethodName_ && std::string_view(cleanupMethodName_) == _CLEANUP_METHOD_PROTECTED) {
    self_._CleanUpByOwnerRequest();
  } else {
    self_._CleanUp();
  }
}

void _AOCommon::ResetCleanupFlag(_AORoot& self_) {
  if (self_._cleanupFlag() != CleanupFlag::Unset) self_._SetCleanupFlag(CleanupFlag::Live);
}

std::string _AOCommon::ToString(_AORoot& self_) { return self_._ToString(); }

namespace {

// Where the root lies in the instances of a Python class. pybind11's cast to a base that C++
// multiple inheritance reaches tries each class derived from that base in turn, and each miss
// looks an attribute up on the instance's class: most of a task's start and clean-up went
// there. An instance holds a pointer to the C++ object of each of its bound classes (one for
// a simple layout, one per bound base otherwise), and the root lies at a fixed offset from
// one of them (no virtual bases). A remembered class is kept alive, so its address is never
// another class's; the table is bounded. Read and written with the GIL held.
class RootOffsets {
 public:
  static RootOffsets& Get() {
    static auto* table = new RootOffsets();  // never destroyed: used until the process ends
    return *table;
  }

  _AORoot* Find(PyObject* obj_) {
    PyTypeObject* t = Py_TYPE(obj_);
    // A small front for the map, in sets of a few ways (a task's dozen classes asked in
    // turn would push each other out of single slots): a remembered class lives on, so its
    // entry stays true.
    const size_t set = hopkit::detail::SetOfClass(t, kSetBits);
    Front(&ways)[kWays] = front_[set];
    const Front* f = nullptr;
    for (size_t i = 0; i < kWays; ++i) {
      if (ways[i].type == t) {
        f = &ways[i];
        break;
      }
    }
    if (!f) {
      auto it = offsets_.find(t);
      if (it == offsets_.end()) return nullptr;
      const size_t at = hopkit::detail::WayToFill(ways, next_[set]);
      ways[at] = Front{t, it->second};
      f = &ways[at];
    }
    void* v = ValueAt(obj_, f->spot.slot);
    return v ? reinterpret_cast<_AORoot*>(static_cast<char*>(v) + f->spot.offset) : nullptr;
  }

  void Remember(PyObject* obj_, _AORoot* root_) {
    if (offsets_.size() >= kMax) return;
    auto* inst = reinterpret_cast<py::detail::instance*>(obj_);
    const char* r = reinterpret_cast<const char*>(root_);
    Spot spot;
    if (inst->simple_layout) {
      void* v = SimpleValue(obj_);
      if (!v) return;
      spot.offset = r - static_cast<char*>(v);
    } else {
      // The bound bases' C++ objects are separate objects: the root lies in one of them.
      bool found = false;
      for (auto vh : py::detail::values_and_holders(inst)) {
        const char* v = static_cast<const char*>(vh.value_ptr());
        if (!v || !vh.holder_constructed() || !vh.type || r < v || r >= v + vh.type->type_size) continue;
        spot.slot = vh.vh - inst->nonsimple.values_and_holders;
        spot.offset = r - v;
        found = true;
        break;
      }
      if (!found) return;
    }
    PyTypeObject* t = Py_TYPE(obj_);
    if (offsets_.emplace(t, spot).second) Py_INCREF(t);
  }

 private:
  struct Spot {
    Py_ssize_t slot = -1;  // -1: simple layout; else the index into the values and holders
    std::ptrdiff_t offset = 0;
  };
  struct Front {
    PyTypeObject* type = nullptr;
    Spot spot;
  };
  static constexpr size_t kMax = 4096;
  static constexpr size_t kSetBits = 4, kWays = 4;
  std::unordered_map<PyTypeObject*, Spot> offsets_;
  Front front_[size_t{1} << kSetBits][kWays];
  unsigned char next_[size_t{1} << kSetBits] = {};  // the way a miss takes over when the set is full

  static void* SimpleValue(PyObject* obj_) {
    auto* inst = reinterpret_cast<py::detail::instance*>(obj_);
    if (!inst->simple_layout || !inst->simple_holder_constructed) return nullptr;
    return inst->simple_value_holder[0];
  }

  // Null while any part is not built (a base's __init__ not run yet): the caster decides.
  static void* ValueAt(PyObject* obj_, Py_ssize_t slot_) {
    if (slot_ < 0) return SimpleValue(obj_);
    auto* inst = reinterpret_cast<py::detail::instance*>(obj_);
    if (inst->simple_layout) return nullptr;
    void* found = nullptr;
    for (auto vh : py::detail::values_and_holders(inst)) {
      if (!vh.holder_constructed()) return nullptr;
      if (vh.vh - inst->nonsimple.values_and_holders == slot_) found = vh.value_ptr();
    }
    return found;
  }
};

}  // namespace

_AORoot* _AOCommon::AsRoot(py::handle obj_) {
  if (!obj_ || obj_.is_none()) return nullptr;
  PYX_ASSERT_GIL();  // the offsets' table
  RootOffsets& offsets = RootOffsets::Get();
  if (_AORoot* known = offsets.Find(obj_.ptr())) return known;
  bool slots = pyx::IsInstance<_AbsSlotsObject>(obj_, pyx::raising);
  if (!slots && !pyx::IsInstance<_AbsObject>(obj_, pyx::raising)) return nullptr;
  // An instance made without its constructor has no C++ part yet: it is uninitialised.
  auto* inst = reinterpret_cast<py::detail::instance*>(obj_.ptr());
  if (!inst->get_value_and_holder().holder_constructed()) return nullptr;
  _AORoot* root = slots ? static_cast<_AORoot*>(obj_.cast<_AbsSlotsObject*>())
                        : static_cast<_AORoot*>(obj_.cast<_AbsObject*>());
  if (root) offsets.Remember(obj_.ptr(), root);
  return root;
}

bool _AOCommon::IsRuntimeObject(py::handle obj_) {
  return obj_ && (pyx::IsInstance<_AbsSlotsObject>(obj_, pyx::raising) || pyx::IsInstance<_AbsObject>(obj_, pyx::raising));
}

void _AOCommon::CleanUp(py::handle self_, py::handle cleanupMethodName_) {
  _AORoot* root = AsRoot(self_);
  if (!root) {
    report::Fatal(_EFwErrorCode::VFE_00472);  // no flag: the root constructor never ran
    return;
  }
  if (!cleanupMethodName_ || cleanupMethodName_.is_none()) {
    CleanUp(*root);
    return;
  }
  switch (root->_cleanupFlag()) {
    case CleanupFlag::Unset: report::Fatal(_EFwErrorCode::VFE_00472); return;
    case CleanupFlag::CleanedUp: return;
    case CleanupFlag::Live: break;
  }
  std::string name = pyx::Str(cleanupMethodName_);
  if (name == _CLEANUP_METHOD_PROTECTED) {
    CleanUp(*root, _CLEANUP_METHOD_PROTECTED);
    return;
  }
  if (!root->_MarkCleanedUp()) return;
  if (py::getattr(self_, cleanupMethodName_, py::none()).is_none()) return;
  report::Fatal(_EFwErrorCode::VFE_00473);
}

std::string _AOCommon::ToString(py::handle self_, py::args args_, py::kwargs kwargs_) {
  if (_AORoot* root = AsRoot(self_); root && args_.empty() && kwargs_.empty()) return ToString(*root);
  py::object hook = py::getattr(self_, kToStringMethodName, py::none());
  if (hook.is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00471);
    return std::string();
  }
  py::object r = hook(*args_, **kwargs_);
  return PyUnicode_Check(r.ptr()) ? r.cast<std::string>() : std::string();
}

std::string _AOCommon::BuiltinStr(py::handle self_) {
  py::object r = pyx::Attr(self_, "ToString"_n)();
  return PyUnicode_Check(r.ptr()) ? r.cast<std::string>() : std::string();
}

void _AOCommon::BuiltinDel(py::handle self_) {
  // The destruction check counts and never reports.
  _AORoot* root = AsRoot(self_);
  if (!root) {
    gUninitialisedDestroyed.fetch_add(1, std::memory_order_relaxed);
  } else if (root->_cleanupFlag() == CleanupFlag::Live) {
    gMissingCleanup.fetch_add(1, std::memory_order_relaxed);
  }
}

void _AOCommon::ResetCleanupFlag(py::handle self_) {
  if (_AORoot* root = AsRoot(self_)) ResetCleanupFlag(*root);
}

// ---- Delete --------------------------------------------------------------------------

namespace {

class RecursionGuard {
 public:
  RecursionGuard() {
    if (Py_EnterRecursiveCall(" while emptying a container")) throw py::error_already_set();
  }
  ~RecursionGuard() { Py_LeaveRecursiveCall(); }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
};

void DeleteWhole(py::handle anobject_);

// A list position: the integer's value clamped to the int64 range (a Python integer may
// be wider).
int64_t PositionOf(py::handle o) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow > 0) return std::numeric_limits<int64_t>::max();
  if (overflow < 0) return std::numeric_limits<int64_t>::min();
  return v;
}

bool IsEmptyText(py::handle o) { return PyUnicode_Check(o.ptr()) && PyUnicode_GET_LENGTH(o.ptr()) == 0; }

void DeleteSelective(py::handle anobject_, py::handle posFromOrKey_, py::handle posTo_) {
  PyObject* obj = anobject_.ptr();
  bool isDict = PyDict_Check(obj);
  bool isList = !isDict && PyList_Check(obj);
  if (!isDict && !isList) {
    report::Fatal(_EFwErrorCode::VFE_00474);
    return;
  }
  Py_ssize_t len = isDict ? PyDict_Size(obj) : PyList_GET_SIZE(obj);
  if (len == 0) {
    report::Fatal(_EFwErrorCode::VFE_00476);
    return;
  }
  if (isDict) {
    int has = PyDict_Contains(obj, posFromOrKey_.ptr());
    if (has < 0) throw py::error_already_set();
    if (has == 0) {
      report::Fatal(_EFwErrorCode::VFE_00477);
      return;
    }
    if (posTo_ && !posTo_.is_none()) {
      report::Fatal(_EFwErrorCode::VFE_00478);
      return;
    }
    py::object value = pyx::CallAttr(anobject_, "pop"_n, posFromOrKey_);
    DeleteWhole(value);
    return;
  }

  int64_t n = len;
  int64_t from = 0;
  if (PyLong_Check(posFromOrKey_.ptr())) {
    from = PositionOf(posFromOrKey_);
  } else if (IsEmptyText(posFromOrKey_)) {
    from = n - 1;
  } else {
    report::Fatal(_EFwErrorCode::VFE_00479);
    return;
  }
  if (from < 0) from = n - 1;  // a negative start stands for the last position
  if (from >= n) {
    report::Fatal(_EFwErrorCode::VFE_00481);
    return;
  }
  int64_t to = from + 1;
  if (posTo_ && !posTo_.is_none()) {
    if (PyLong_Check(posTo_.ptr())) {
      to = PositionOf(posTo_);
      if (to < 0) to = n - 1;
    } else if (IsEmptyText(posTo_)) {
      to = n - 1;
    } else {
      report::Fatal(_EFwErrorCode::VFE_00482);
      return;
    }
    if (to > n) {
      report::Fatal(_EFwErrorCode::VFE_00484);
      return;
    }
    if (to < from) std::swap(from, to);
  }
  py::list lst = py::reinterpret_borrow<py::list>(anobject_);
  for (int64_t k = from; k < to; ++k) {
    // Each item leaves the list before it is disposed of; a hook that shrank the list
    // ends the run early instead of removing the wrong items.
    if (static_cast<int64_t>(PyList_GET_SIZE(lst.ptr())) <= from) break;
    py::object item = pyx::Attr(lst, "pop"_n)(from);
    DeleteWhole(item);
  }
}

// Containers being emptied on this thread: a container reached again through itself is
// left to the call that is already emptying it.
thread_local std::vector<PyObject*> tInProgress;

class InProgress {
 public:
  explicit InProgress(PyObject* o) { tInProgress.push_back(o); }
  ~InProgress() { tInProgress.pop_back(); }
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;
  static bool Has(PyObject* o) { return std::find(tInProgress.begin(), tInProgress.end(), o) != tInProgress.end(); }
};

void DeleteWhole(py::handle anobject_) {
  if (!anobject_ || anobject_.is_none()) return;
  RecursionGuard guard;
  PyObject* obj = anobject_.ptr();
  bool nonEmptyContainer = (PyList_Check(obj) && PyList_GET_SIZE(obj) > 0) || (PyDict_Check(obj) && PyDict_Size(obj) > 0);
  if (nonEmptyContainer && InProgress::Has(obj)) return;
  std::optional<InProgress> mark;
  if (nonEmptyContainer) mark.emplace(obj);
  if (PyList_Check(obj) && PyList_GET_SIZE(obj) > 0) {
    Py_ssize_t n = PyList_GET_SIZE(obj);
    for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(obj); ++i) {
      py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(obj, i));
      Py_INCREF(Py_None);
      PyList_SetItem(obj, i, Py_None);  // steals the new reference to None
      DeleteWhole(item);
    }
    if (PyList_SetSlice(obj, 0, PyList_GET_SIZE(obj), nullptr) != 0) throw py::error_already_set();
    mark.reset();
    DeleteWhole(anobject_);
    return;
  }
  if (PyDict_Check(obj) && PyDict_Size(obj) > 0) {
    // Keys and values are taken first, so hooks that change the dictionary cannot break
    // the walk.
    py::list keys = py::reinterpret_steal<py::list>(PyDict_Keys(obj));
    py::list values = py::reinterpret_steal<py::list>(PyDict_Values(obj));
    if (!keys || !values) throw py::error_already_set();
    for (auto k : keys) DeleteWhole(k);
    for (auto v : values) DeleteWhole(v);
    PyDict_Clear(obj);
    mark.reset();
    DeleteWhole(anobject_);
    return;
  }
  if (_AOCommon::IsRuntimeObject(anobject_)) hopkit::CleanUp(anobject_);
}

}  // namespace

void _AOCommon::Delete(py::handle anobject_, py::handle posFromOrKey_, py::handle posTo_) {
  if (!anobject_ || anobject_.is_none()) return;
  if (posFromOrKey_ && !posFromOrKey_.is_none()) {
    DeleteSelective(anobject_, posFromOrKey_, posTo_);
    return;
  }
  DeleteWhole(anobject_);
}

// ---- owner-protected objects ---------------------------------------------------------

std::optional<int64_t> _OwnerPass::FromPy(py::handle ppass_) {
  if (!ppass_ || !PyLong_Check(ppass_.ptr())) return std::nullopt;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(ppass_.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0) return std::nullopt;
  return v;
}

std::optional<int64_t> _OwnerPass::Pass() const {
  if (!hasPass_.load(std::memory_order_acquire)) return std::nullopt;
  return pass_.load(std::memory_order_acquire);
}

std::optional<bool> _OwnerPass::Ban() const {
  int8_t b = ban_.load(std::memory_order_acquire);
  if (b < 0) return std::nullopt;
  return b == 1;
}

void _OwnerPass::Set(int64_t pass, std::optional<bool> ban) {
  pass_.store(pass, std::memory_order_release);
  ban_.store(ban ? (*ban ? 1 : 0) : -1, std::memory_order_release);
  hasPass_.store(true, std::memory_order_release);
}

void _OwnerPass::Clear() {
  hasPass_.store(false, std::memory_order_release);
  ban_.store(-1, std::memory_order_release);
}

// A refused construction leaves the object cleaned up without running any hook: the
// subclass's part is not built yet.
template <class Base, _EFwErrorCode kRefused>
_ProtOwned<Base, kRefused>::_ProtOwned(std::optional<int64_t> ppass_, std::optional<bool> bBanCleanup_) {
  if (ppass_) {
    op_.Set(*ppass_, bBanCleanup_);
    return;
  }
  this->_SetCleanupFlag(CleanupFlag::CleanedUp);
  report::Fatal(kRefused);
}

template <class Base, _EFwErrorCode kRefused>
void _ProtOwned<Base, kRefused>::CleanUp() {
  if (op_.Ban().value_or(false)) return;
  _AOCommon::CleanUp(*this);
}

template <class Base, _EFwErrorCode kRefused>
void _ProtOwned<Base, kRefused>::CleanUpByOwnerRequest(std::optional<int64_t> ppass_) {
  std::optional<int64_t> mine = op_.Pass();
  if (!mine || !ppass_ || *mine != *ppass_) return;
  _AOCommon::CleanUp(*this, _AOCommon::_CLEANUP_METHOD_PROTECTED);
  op_.Clear();
}

template class _ProtOwned<_AbsSlotsObject, _EFwErrorCode::VFE_00486>;
template class _ProtOwned<_AbsObject, _EFwErrorCode::VFE_00485>;

}  // namespace qyr
