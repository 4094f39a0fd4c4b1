// Bound objects: casts, making and freeing instances, refusing half-made ones.
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
// The binding layer: this file makes functions or uses what only that layer defines.
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace qyr::pyx {

// ---- casts ---------------------------------------------------------------------------------

namespace {
// A Python argument that a binding cannot convert is a TypeError, as the host's own
// functions raise, not pybind11's RuntimeError. Registered once, when the core library is
// loaded by the first runtime module (the importing thread holds the GIL).
struct CastErrorsAsTypeErrors {
  CastErrorsAsTypeErrors() {
    if (!Py_IsInitialized()) return;
    py::register_exception_translator([](std::exception_ptr p) {
      if (!p) return;
      try {
        std::rethrow_exception(p);
      } catch (const py::cast_error& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
      }
    });
  }
} gCastErrorsAsTypeErrors;

// ---- making and freeing bound objects ----------------------------------------------------
//
// pybind11 finds the registered types of an instance's class in a map at every make and
// free, and for a class whose C++ bases are not a single chain it walks the bound bases
// (a type look-up per base) to register and deregister the instance under each base's
// address. Both answers are fixed per class: the registered type of a class with one bound
// base is kept by the class (its version tag names one state of one class, and is never
// given twice), and where each base lies from the value (no virtual bases, so a fixed
// offset) by the registered type, which lives as long as the process. Under the GIL.

// The one registered type of the class `t_` (one bound base, so its instances have the
// simple layout), or null: several, none, or no valid tag (pybind11's own path then).
struct SingleInfo {
  PyTypeObject* type = nullptr;
  unsigned int tag = 0;
  const py::detail::type_info* ti = nullptr;
};
constexpr size_t kSingleInfoSlots = 256;
SingleInfo g_singleInfo[kSingleInfoSlots];

const py::detail::type_info* SingleInfoOf(PyTypeObject* t_) {
  const unsigned int tag = refdetail::VersionTag(t_);
  if (tag == 0) return nullptr;
  SingleInfo& s = g_singleInfo[((reinterpret_cast<uintptr_t>(t_) >> 4) * 0x9E3779B97F4A7C15ull) >> 56];
  if (s.type == t_ && s.tag == tag) return s.ti;
  const std::vector<py::detail::type_info*>& all = py::detail::all_type_info(t_);
  if (all.size() != 1 || all.front()->holder_size_in_ptrs > py::detail::instance_simple_holder_in_ptrs())
    return nullptr;
  s.type = t_;
  s.tag = tag;
  s.ti = all.front();
  return s.ti;
}

// Where an instance of one registered type is registered besides its value pointer: the
// offsets that pybind11's walk of the bound bases reaches (kMany: more than kept, walked).
struct BaseOffsets {
  static constexpr int kKept = 6;
  static constexpr int kMany = -1;
  const py::detail::type_info* ti = nullptr;
  int n = 0;
  std::ptrdiff_t at[kKept] = {};
};
constexpr size_t kBaseOffsetSlots = 256;
BaseOffsets g_baseOffsets[kBaseOffsetSlots];

struct OffsetWalk {
  char* value = nullptr;
  BaseOffsets* into = nullptr;
};
OffsetWalk* g_offsetWalk = nullptr;

bool KeepOffset(void* parent_, py::detail::instance*) {
  BaseOffsets& o = *g_offsetWalk->into;
  if (o.n == BaseOffsets::kMany) return true;
  if (o.n == BaseOffsets::kKept) {
    o.n = BaseOffsets::kMany;
    return true;
  }
  o.at[o.n++] = static_cast<char*>(parent_) - g_offsetWalk->value;
  return true;
}

// The offsets of `ti_` (not a single chain of bases), learnt from the walk at `value_`.
BaseOffsets OffsetsOf(const py::detail::type_info* ti_, void* value_, py::detail::instance* inst_) {
  BaseOffsets& s = g_baseOffsets[((reinterpret_cast<uintptr_t>(ti_) >> 4) * 0x9E3779B97F4A7C15ull) >> 56];
  if (s.ti == ti_) return s;
  BaseOffsets made;
  made.ti = ti_;
  OffsetWalk walk{static_cast<char*>(value_), &made};
  OffsetWalk* outer = std::exchange(g_offsetWalk, &walk);  // the walk's look-ups may free objects
  py::detail::traverse_offset_bases(value_, ti_, inst_, &KeepOffset);
  g_offsetWalk = outer;
  s = made;
  return made;
}

std::unordered_multimap<const void*, py::detail::instance*>& Registry() {
  // pybind11's internals live as long as the process (only an embedding host frees them).
  static auto* const registry = &py::detail::get_internals().registered_instances;
  return *registry;
}

// The nodes of the registry's entries taken out by the free below, kept for the next
// entries that the make below files (a task makes and frees some twenty bound objects):
// neither allocates a node while the stock lasts. Under the GIL, as the registry; never
// destroyed (a node handle frees its node through the map's own allocator).
using RegistryMap = std::unordered_multimap<const void*, py::detail::instance*>;
struct RegistryNodes {
  static constexpr size_t kKept = 256;
  RegistryMap::node_type at[kKept];
  size_t n = 0;
};
RegistryNodes& KeptNodes() {
  static RegistryNodes* const nodes = new RegistryNodes();
  return *nodes;
}

void File(RegistryMap& reg_, const void* at_, py::detail::instance* inst_) {
  RegistryNodes& kept = KeptNodes();
  if (kept.n == 0) {
    reg_.emplace(at_, inst_);
    return;
  }
  RegistryMap::node_type node = std::move(kept.at[--kept.n]);
  node.key() = at_;
  node.mapped() = inst_;
  reg_.insert(std::move(node));
}

bool Unregister(void* at_, py::detail::instance* inst_) {
  auto& reg = Registry();
  // The entries of one address lie next to each other; mostly there is one, so the walk
  // ends at it rather than first finding where the entries of that address end.
  for (auto it = reg.find(at_); it != reg.end() && it->first == at_; ++it) {
    if (it->second == inst_) {
      RegistryNodes& kept = KeptNodes();
      if (kept.n < RegistryNodes::kKept) {
        kept.at[kept.n++] = reg.extract(it);
      } else {
        reg.erase(it);
      }
      return true;
    }
  }
  return false;
}

// pybind11's register_instance / deregister_instance (the same entries).
void RegisterAt(py::detail::instance* inst_, void* value_, const py::detail::type_info* ti_) {
  auto& reg = Registry();
  File(reg, value_, inst_);
  if (ti_->simple_ancestors) return;
  const BaseOffsets o = OffsetsOf(ti_, value_, inst_);
  if (o.n == BaseOffsets::kMany) {
    py::detail::traverse_offset_bases(value_, ti_, inst_, &py::detail::register_instance_impl);
    return;
  }
  for (int i = 0; i < o.n; ++i) File(reg, static_cast<char*>(value_) + o.at[i], inst_);
}

bool UnregisterAt(py::detail::instance* inst_, void* value_, const py::detail::type_info* ti_) {
  const bool found = Unregister(value_, inst_);
  if (!ti_->simple_ancestors) {
    const BaseOffsets o = OffsetsOf(ti_, value_, inst_);
    if (o.n == BaseOffsets::kMany) {
      py::detail::traverse_offset_bases(value_, ti_, inst_, &py::detail::deregister_instance_impl);
    } else {
      for (int i = 0; i < o.n; ++i) Unregister(static_cast<char*>(value_) + o.at[i], inst_);
    }
  }
  return found;
}

// What pybind11's make_new_instance sets up in a new object of the simple layout.
void SimpleLayout(PyObject* self_) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self_);
  inst->simple_layout = true;
  inst->simple_value_holder[0] = nullptr;
  inst->simple_holder_constructed = false;
  inst->simple_instance_registered = false;
  inst->owned = true;
}

// The common base of every bound class cannot be made on its own: pybind11 ends the process
// when asked to (copyreg's protocol 0/1 reduce of any runtime object calls it). Made with a
// TypeError instead; the bound classes copied the original allocator when they were made.
newfunc gInstanceBaseNew = nullptr;
destructor gInstanceBaseDealloc = nullptr;
PyObject* gInstanceBase = nullptr;  // pybind11's instance base, for the process
PyObject* InstanceBaseNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (reinterpret_cast<PyObject*>(type) == gInstanceBase) {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
    return nullptr;
  }
  if (SingleInfoOf(type)) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self) SimpleLayout(self);
    return self;
  }
  return gInstanceBaseNew(type, args, kwargs);
}

// pybind11's free of an instance (its clear_instance, then the memory and the class's
// reference) for the simple layout, with the class's registered type and the bases' offsets
// kept; any other instance (several bound bases, kept-alive patients) by pybind11's own.
void InstanceBaseDealloc(PyObject* self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  PyTypeObject* type = Py_TYPE(self);
  const py::detail::type_info* ti = inst->simple_layout && !inst->has_patients ? SingleInfoOf(type) : nullptr;
  if (!ti) {
    gInstanceBaseDealloc(self);
    return;
  }
  if (void* value = inst->simple_value_holder[0]) {
    // Deregistered before the C++ object goes, as pybind11 does.
    if (inst->simple_instance_registered && !UnregisterAt(inst, value, ti))
      py::pybind11_fail("pybind11_object_dealloc(): Tried to deallocate unregistered instance!");
    if (inst->owned || inst->simple_holder_constructed) {
      py::detail::value_and_holder v_h(inst, ti, 0, 0);
      ti->dealloc(v_h);
    }
  }
  if (inst->weakrefs) PyObject_ClearWeakRefs(self);
  if (type->tp_dictoffset != 0 || PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT)) {
    PyObject** dict = _PyObject_GetDictPtr(self);
    if (dict) Py_CLEAR(*dict);
  }
  type->tp_free(self);
  Py_DECREF(type);
}

struct InstanceBaseGuard {
  InstanceBaseGuard() {
    if (!Py_IsInitialized()) return;
    auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
    if (base->tp_new == &InstanceBaseNew) return;
    gInstanceBaseNew = base->tp_new;
    gInstanceBase = reinterpret_cast<PyObject*>(base);
    base->tp_new = &InstanceBaseNew;
    // The bound classes made from now on inherit both.
    gInstanceBaseDealloc = base->tp_dealloc;
    base->tp_dealloc = &InstanceBaseDealloc;
  }
} gInstanceBaseGuard;
}  // namespace

// ---- half-made objects --------------------------------------------------------------------

namespace {
// The registered types, kept by the address of the C++ type's type_info (a type seen through
// another module's type_info is simply looked up again). Direct-mapped; under the GIL, as
// every caster.
struct KnownSlot {
  const std::type_info* key = nullptr;
  const py::detail::type_info* ti = nullptr;
};
constexpr size_t kKnownSlots = 512;
KnownSlot g_known[kKnownSlots];
}  // namespace

void detail::RegisterInstance(py::detail::instance* inst, void* valptr, const py::detail::type_info* ti) {
  RegisterAt(inst, valptr, ti);
}

PyObject* detail::NewInstance(const py::detail::type_info* ti) {
  PyTypeObject* type = ti->type;
  if (SingleInfoOf(type) != ti) return py::detail::make_new_instance(type);
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) throw py::error_already_set();
  SimpleLayout(self);
  return self;
}

PyObject* detail::ShownAs(const void* src, const py::detail::type_info* ti) {
  auto range = Registry().equal_range(src);
  for (auto it = range.first; it != range.second; ++it) {
    PyTypeObject* t = Py_TYPE(reinterpret_cast<PyObject*>(it->second));
    bool match = false;
    if (const py::detail::type_info* one = SingleInfoOf(t)) {
      match = one == ti || py::detail::same_type(*one->cpptype, *ti->cpptype);
    } else {
      for (auto* each : py::detail::all_type_info(t))
        if (each && py::detail::same_type(*each->cpptype, *ti->cpptype)) {
          match = true;
          break;
        }
    }
    if (match) return Py_NewRef(reinterpret_cast<PyObject*>(it->second));
  }
  return nullptr;
}

const py::detail::type_info* detail::KnownInfo(const std::type_info& t) {
  PYX_ASSERT_GIL();
  const uintptr_t a = reinterpret_cast<uintptr_t>(&t);
  KnownSlot& s = g_known[((a >> 3) * 0x9E3779B97F4A7C15ull) >> 55];
  if (s.key == &t) return s.ti;
  const py::detail::type_info* ti = py::detail::get_type_info(t);
  if (!ti || ti->module_local) return ti;
  s.key = &t;
  s.ti = ti;
  return ti;
}

namespace {
// Where the C++ object of one C++ type lies in the instances of one Python class: which of
// the instance's value pointers, and at what offset from it. pybind11's cast to a class that
// C++ multiple inheritance reaches, or from an instance of several bound bases, tries each
// class derived from the target in turn, and each miss asks the instance's class for a
// foreign module's type by attribute (an AttributeError worded and dropped). The layout of
// a class's instances is fixed and there are no virtual bases, so the first answer holds
// for every instance of that class. A class's version tag is never given twice, so an entry
// of a class that died or changed is never taken. Direct-mapped; under the GIL.
struct CastSpot {
  const py::detail::type_info* cpp = nullptr;
  PyTypeObject* type = nullptr;
  unsigned int tag = 0;
  bool simple = false;
  Py_ssize_t slot = 0;  // index into the instance's values and holders
  std::ptrdiff_t offset = 0;
};
constexpr size_t kCastSpots = 1024;
CastSpot g_castSpots[kCastSpots];

CastSpot& SpotOf(const py::detail::type_info* t, PyTypeObject* type) {
  uintptr_t h = (reinterpret_cast<uintptr_t>(t) >> 3) * 0x9E3779B97F4A7C15ull;
  h ^= reinterpret_cast<uintptr_t>(type) >> 4;
  h ^= h >> 29;
  return g_castSpots[h % kCastSpots];
}

unsigned int TagOf(PyTypeObject* t) {
  return memo::TypeTag(t);
}

void** ValuesOf(py::detail::instance* inst) {
  return inst->simple_layout ? inst->simple_value_holder : inst->nonsimple.values_and_holders;
}
}  // namespace

void detail::RefuseHalfMade(py::handle src, const py::detail::type_info* ti) {
  if (!ti) return;
  PyTypeObject* st = Py_TYPE(src.ptr());
  if (st != ti->type && !PyType_IsSubtype(st, ti->type)) return;
  // Every C++ part of the instance counts: a Python class may derive from several.
  auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
  if (inst->simple_layout) {
    if (!inst->simple_holder_constructed)
      throw py::type_error(std::string(_PyType_Name(st)) + " object is not initialised (its __init__ was not called)");
    return;
  }
  for (auto vh : py::detail::values_and_holders(inst)) {
    if (!vh.holder_constructed()) {
      throw py::type_error(std::string(_PyType_Name(st)) + " object is not initialised (its __init__ was not called)");
    }
  }
}

namespace {
// Whether pybind11's tries of a foreign module's type could find one for `st` (the class or
// its metaclass holds that module's attribute); asked without making an AttributeError.
bool MayBeForeign(PyTypeObject* st) {
  static PyObject* const kLocal = PyUnicode_InternFromString(PYBIND11_MODULE_LOCAL_ID);
  return _PyType_Lookup(st, kLocal) || _PyType_Lookup(Py_TYPE(st), kLocal);
}

bool Converts(const py::detail::type_info* ti) {
  return !ti->implicit_conversions.empty() || (ti->direct_conversions && !ti->direct_conversions->empty());
}

// pybind11's search for ti's C++ object in the built instance `src` of a class with the
// bound bases `bases`, in its order (an exact class, one simple base, a matching base, then
// each class derived from ti in turn), without its tries of foreign modules' types, which
// MayBeForeign ruled out. Null where that search fails, or where it would convert.
void* Resolve(const py::detail::type_info* ti, PyObject* src, const std::vector<py::detail::type_info*>& bases,
              bool& unsure) {
  PyTypeObject* st = Py_TYPE(src);
  auto* inst = reinterpret_cast<py::detail::instance*>(src);
  if (st == ti->type) return inst->get_value_and_holder().value_ptr();
  if (!PyType_IsSubtype(st, ti->type)) {
    if (ti->module_local || Converts(ti)) unsure = true;
    return nullptr;
  }
  const bool noCppMi = ti->simple_type;
  if (bases.size() == 1 && (noCppMi || bases.front()->type == ti->type))
    return inst->get_value_and_holder().value_ptr();
  if (bases.size() > 1) {
    for (auto* b : bases) {
      if (noCppMi ? PyType_IsSubtype(b->type, ti->type) : b->type == ti->type)
        return inst->get_value_and_holder(b).value_ptr();
    }
  }
  for (const auto& c : ti->implicit_casts) {
    const py::detail::type_info* d = detail::KnownInfo(*c.first);
    if (!d) continue;
    if (void* p = Resolve(d, src, bases, unsure)) return c.second(p);
    if (unsure) return nullptr;
  }
  if (ti->module_local || Converts(ti)) unsure = true;
  return nullptr;
}

void Remember(PyObject* src, const py::detail::type_info* t, const void* value) {
  PyTypeObject* st = Py_TYPE(src);
  static PyObject* const kClass = PyUnicode_InternFromString("__class__");
  (void)_PyType_Lookup(st, kClass);  // gives the class its tag
  const unsigned int tag = TagOf(st);
  if (tag == 0) return;
  auto* inst = reinterpret_cast<py::detail::instance*>(src);
  void** base = ValuesOf(inst);
  const char* p = static_cast<const char*>(value);
  // The C++ objects of several bound bases are separate objects: the answer lies in one.
  for (auto vh : py::detail::values_and_holders(inst)) {
    const char* v = static_cast<const char*>(vh.value_ptr());
    if (!v || !vh.type || p < v || p >= v + vh.type->type_size) continue;
    CastSpot& s = SpotOf(t, st);
    s.cpp = t;
    s.type = st;
    s.tag = tag;
    s.simple = inst->simple_layout;
    s.slot = vh.vh - base;
    s.offset = p - v;
    return;
  }
}
}  // namespace

int detail::FastLoad(py::handle src, const py::detail::type_info* ti, bool convert, void** value, void** holder) {
  PYX_ASSERT_GIL();
  PyTypeObject* st = Py_TYPE(src.ptr());
  if (!ti || st == ti->type) return -1;  // pybind11's first and cheapest case
  auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
  if (const unsigned int tag = TagOf(st)) {
    const CastSpot& s = SpotOf(ti, st);
    if (s.cpp == ti && s.type == st && s.tag == tag && bool(inst->simple_layout) == s.simple) {
      void** vh = ValuesOf(inst) + s.slot;
      if (vh[0]) {
        *value = static_cast<char*>(vh[0]) + s.offset;
        *holder = &vh[1];
        return 1;
      }
    }
  }
  if (ti->module_local || MayBeForeign(st)) return -1;
  if (!PyType_IsSubtype(st, ti->type)) {
    // No T: what pybind11 answers after its tries, when none of them can succeed.
    if (Converts(ti)) return -1;
    if (src.is_none() && convert) {
      *value = nullptr;
      *holder = nullptr;
      return 1;
    }
    return 0;
  }
  // A T: built, as RefuseHalfMade saw.
  bool unsure = false;
  void* p = Resolve(ti, src.ptr(), py::detail::all_type_info(st), unsure);
  if (!p || unsure) return -1;
  Remember(src.ptr(), ti, p);
  // The holder of the C++ object that holds it.
  for (auto vh : py::detail::values_and_holders(inst)) {
    const char* v = static_cast<const char*>(vh.value_ptr());
    if (!v || !vh.type || static_cast<const char*>(p) < v || static_cast<const char*>(p) >= v + vh.type->type_size)
      continue;
    *value = p;
    *holder = &vh.vh[1];
    return 1;
  }
  return -1;
}

void* detail::CollectorPart(PyObject* self, const std::type_info& t) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  // Every C++ part built: a half-made instance has none (the caster would make raw memory).
  for (auto vh : py::detail::values_and_holders(inst)) {
    if (!vh.holder_constructed()) return nullptr;
  }
  py::detail::type_caster_generic caster(detail::KnownInfo(t));
  caster.cpptype = &t;  // as pybind11's own construction from t
  if (!caster.load(self, false)) return nullptr;
  return caster.value;
}

}  // namespace qyr::pyx
