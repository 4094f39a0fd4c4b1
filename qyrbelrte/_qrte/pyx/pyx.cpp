#include "qyrbelrte/_qrte/pyx/pyx.hpp"

#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include <unistd.h>
#include <vector>

namespace qyr::pyx {

py::handle Import(const char* dotted) {
  // Keyed by name; entries are strong references that are never released.
  static std::unordered_map<std::string, PyObject*> cache;
  static std::mutex m;  // leaf: never held while calling Python
  {
    std::lock_guard<std::mutex> g(m);
    auto it = cache.find(dotted);
    if (it != cache.end()) return it->second;
  }
  py::object mod = py::module_::import(dotted);
  std::lock_guard<std::mutex> g(m);
  auto [it, inserted] = cache.emplace(dotted, mod.ptr());
  if (inserted) mod.release();
  return it->second;
}

py::object ImportAttr(const char* dotted, const char* attr) { return Import(dotted).attr(attr); }

// ---- enums ----------------------------------------------------------------------------

py::object MakeEnum(py::handle base, const std::string& name, const std::string& module,
                    const EnumMembers& members, bool unique, const std::string& qualname,
                    py::dict extra) {
  py::object meta = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(base.ptr())));
  py::tuple bases = py::make_tuple(base);
  py::object ns = meta.attr("__prepare__")(name, bases);
  ns["__module__"] = module;
  ns["__qualname__"] = qualname.empty() ? name : qualname;
  for (auto item : extra) ns[item.first] = item.second;
  for (const auto& [n, v] : members) ns[py::str(n)] = v;
  py::object cls = meta(name, bases, ns);
  if (unique) cls = py::module_::import("enum").attr("unique")(cls);
  return cls;
}

py::object MakeEnumSequence(py::handle base, const std::string& name, const std::string& module,
                            const std::vector<std::string>& names, int first, bool unique,
                            const std::string& qualname) {
  EnumMembers members;
  members.reserve(names.size());
  int v = first;
  for (const auto& n : names) members.emplace_back(n, py::int_(v++));
  return MakeEnum(base, name, module, members, unique, qualname);
}

py::object EnumMemberByValue(py::handle cls, long long value) {
  py::object map = cls.attr("_value2member_map_");
  py::object key = py::int_(value);
  PyObject* m = PyDict_GetItemWithError(map.ptr(), key.ptr());
  if (m) return py::reinterpret_borrow<py::object>(m);
  if (PyErr_Occurred()) PyErr_Clear();
  return py::object();
}

// isinstance(obj, cls); a test that fails (the object's class cannot be asked for) answers
// false and leaves no exception behind.
static bool IsInstanceOrFalse(py::handle obj, PyObject* cls) {
  int r = PyObject_IsInstance(obj.ptr(), cls);
  if (r < 0) PyErr_Clear();
  return r == 1;
}

bool IsIntEnumMember(py::handle obj) {
  static PyObject* enumBase = py::object(py::module_::import("enum").attr("Enum")).release().ptr();
  static PyObject* flagBase = py::object(py::module_::import("enum").attr("Flag")).release().ptr();
  if (!PyLong_Check(obj.ptr()) || PyBool_Check(obj.ptr())) return false;
  return IsInstanceOrFalse(obj, enumBase) && !IsInstanceOrFalse(obj, flagBase);
}

bool IsIntFlagMember(py::handle obj) {
  static PyObject* flagBase = py::object(py::module_::import("enum").attr("IntFlag")).release().ptr();
  return IsInstanceOrFalse(obj, flagBase);
}

namespace detail {

namespace {
std::shared_mutex& EnumLock() { static std::shared_mutex m; return m; }
std::unordered_map<std::type_index, EnumEntry*>& EnumTable() {
  static auto* t = new std::unordered_map<std::type_index, EnumEntry*>();
  return *t;
}
}  // namespace

EnumEntry* FindEnum(std::type_index t) {
  std::shared_lock lk(EnumLock());
  auto it = EnumTable().find(t);
  return it == EnumTable().end() ? nullptr : it->second;
}

void SetEnum(std::type_index t, py::handle cls) {
  auto* e = new EnumEntry();
  e->cls = cls.inc_ref().ptr();
  py::object members = cls.attr("__members__");
  for (auto item : members.attr("values")()) {
    py::object val = item.attr("value");
    if (!PyLong_Check(val.ptr())) continue;
    long long v = PyLong_AsLongLong(val.ptr());
    if (PyErr_Occurred()) { PyErr_Clear(); continue; }
    if (!e->byValue.count(v)) e->byValue.emplace(v, item.inc_ref().ptr());
  }
  std::unique_lock lk(EnumLock());
  EnumTable()[t] = e;  // a re-registration leaks the old entry on purpose: casters may hold it
}

py::object EnumCast(EnumEntry* e, long long v) {
  auto it = e->byValue.find(v);
  if (it != e->byValue.end()) return py::reinterpret_borrow<py::object>(it->second);
  return py::reinterpret_borrow<py::object>(e->cls)(v);  // flag combinations and the like
}

}  // namespace detail

// ---- classes ---------------------------------------------------------------------------

py::object MakeClass(const std::string& name, py::tuple bases, const std::string& module,
                     py::dict ns, const std::string& qualname) {
  ns["__module__"] = module;
  if (!qualname.empty()) ns["__qualname__"] = qualname;
  // type() picks the most derived metaclass of the bases, as a class statement would.
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  return type(name, bases, ns);
}

namespace detail {

py::object OwnAttr(py::handle cls, const char* name) {
  PyObject* dict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
  PyObject* v = dict ? PyDict_GetItemString(dict, name) : nullptr;
  return v ? py::reinterpret_borrow<py::object>(v) : py::none();
}

const char* InternalMethodName(const char* name) {
  if (std::strcmp(name, "__init__") == 0) return "_init";
  if (std::strcmp(name, "__setstate__") == 0) return "_setstate";
  return name;
}

}  // namespace detail

// ---- GIL -------------------------------------------------------------------------------

bool HoldsGil() { return Py_IsInitialized() && PyGILState_Check() == 1; }

// ---- references dropped on any thread ---------------------------------------------------

namespace {
std::mutex& PendingLock() { static auto* m = new std::mutex(); return *m; }  // leaf
std::vector<PyObject*>& Pending() { static auto* v = new std::vector<PyObject*>(); return *v; }
std::atomic<bool> gAnyPending{false};  // Pending() is not empty (set and cleared under its lock)
std::atomic<bool> gDrainScheduled{false};

int DrainPending(void*) {
  gDrainScheduled.store(false, std::memory_order_release);
  detail::ReleaseDroppedRefs();
  return 0;
}
}  // namespace

void detail::StopEndedThread() {
  for (;;) ::pause();
}

py::object ExitSafeAttr(py::handle obj, const char* name) {
  PyObject* o = obj.ptr();
  return py::reinterpret_steal<py::object>(ExitSafe([o, name] { return PyObject_GetAttrString(o, name); }));
}

py::object ExitSafeCallMethod(py::handle obj, const char* name) {
  PyObject* o = obj.ptr();
  return py::reinterpret_steal<py::object>(ExitSafe([o, name] { return PyObject_CallMethod(o, name, nullptr); }));
}

void detail::ReleaseDroppedRefs() {
  if (!gAnyPending.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> batch;
  {
    std::lock_guard<std::mutex> g(PendingLock());
    batch.swap(Pending());
    gAnyPending.store(false, std::memory_order_release);
  }
  if (batch.empty()) return;
  // Finalizers run with a clean error state; an exception being raised here stays.
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyObject** const refs = batch.data();
  const size_t n = batch.size();
  ExitSafe([refs, n] {
    for (size_t i = 0; i < n; ++i) Py_DECREF(refs[i]);
  });
  PyErr_Restore(type, value, tb);
}

// The calling thread holds the GIL while the interpreter is being finalized: module
// teardown drops objects on the finalizing thread after Py_IsInitialized() has turned
// false. False for every other thread, and once the thread states are gone.
static bool FinalizingThreadHoldsGil() {
  PyThreadState* cur = _PyThreadState_UncheckedGet();
  return cur && cur == PyGILState_GetThisThreadState();
}

void DecRefAnyThread(PyObject* o) {
  if (!o) return;
  if (!Py_IsInitialized()) {
    // Released as the host releases its own objects then (a file is flushed and
    // closed); on any other thread the reference is left alone.
    if (FinalizingThreadHoldsGil()) Py_DECREF(o);
    return;
  }
  if (HoldsGil()) {
    ExitSafe([o] { Py_DECREF(o); });
    return;
  }
  try {
    std::lock_guard<std::mutex> g(PendingLock());
    Pending().push_back(o);
    gAnyPending.store(true, std::memory_order_release);
  } catch (...) {
    return;  // out of memory: the reference is left alone
  }
  if (!gDrainScheduled.exchange(true, std::memory_order_acq_rel)) {
    // The pending-call queue is short; when it is full the batch waits for the next drop.
    if (Py_AddPendingCall(&DrainPending, nullptr) != 0) gDrainScheduled.store(false, std::memory_order_release);
  }
}

// ---- texts -----------------------------------------------------------------------------

std::string FormatPos(std::string_view fmt, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c == '{') {
      if (i + 1 < fmt.size() && fmt[i + 1] == '{') { out += '{'; ++i; continue; }
      size_t close = fmt.find('}', i + 1);
      if (close == std::string_view::npos) { out.append(fmt.substr(i)); break; }
      std::string_view inner = fmt.substr(i + 1, close - i - 1);
      size_t idx = 0;
      bool ok = true;
      if (inner.empty()) {
        idx = next++;
      } else {
        for (char d : inner) {
          if (d < '0' || d > '9') { ok = false; break; }
          idx = idx * 10 + static_cast<size_t>(d - '0');
        }
      }
      if (ok && idx < args.size()) {
        out += args[idx];
      } else {
        out.append(fmt.substr(i, close - i + 1));
      }
      i = close;
    } else if (c == '}' && i + 1 < fmt.size() && fmt[i + 1] == '}') {
      out += '}';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

static std::string SafeText(PyObject* o) {
  if (!o) { PyErr_Clear(); return "<?>"; }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  std::string r = s ? std::string(s, static_cast<size_t>(n)) : "<?>";
  if (!s) PyErr_Clear();
  Py_DECREF(o);
  return r;
}

std::string Str(py::handle obj) { return SafeText(PyObject_Str(obj.ptr())); }
std::string Repr(py::handle obj) { return SafeText(PyObject_Repr(obj.ptr())); }

std::string FormatCurrentException() {
  try {
    py::object fmt = py::module_::import("traceback").attr("format_exc");
    return fmt().cast<std::string>();
  } catch (const py::error_already_set&) {
    return std::string();
  }
}

}  // namespace qyr::pyx
