// Bound classes: what the runtime adds to pybind11's classes.
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
// The binding layer: this file makes functions or uses what only that layer defines.
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

#include <structmember.h>

#include <cstring>
#include <string>
#include <unordered_map>

namespace qyr::pyx {

// ---- classes ---------------------------------------------------------------------------

namespace {
// Classes that own an impl slot, with the slot's offset in their instances. Written at
// module load and read afterwards, always under the GIL; never shrinks.
std::unordered_map<PyTypeObject*, Py_ssize_t>& ImplOwners() {
  static auto* m = new std::unordered_map<PyTypeObject*, Py_ssize_t>();
  return *m;
}

// The offset of the impl slot in instances of `t`, or -1.
Py_ssize_t ImplOffset(PyTypeObject* t) {
  auto& owners = ImplOwners();
  if (owners.empty()) return -1;
  PyObject* mro = t->tp_mro;
  if (!mro) return -1;
  for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(mro); i < n; ++i) {
    auto it = owners.find(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
    if (it != owners.end()) return it->second;
  }
  return -1;
}

constexpr const char* kImplSlotName = "_qyrImplSlot";

void AddImplProtocol(py::handle cls) {
  DefMethod(cls, "__reduce__", [](py::handle self) {
    py::object newobj = py::module_::import("copyreg").attr("__newobj__");
    py::list newArgs;
    newArgs.append(self.get_type());
    if (PyExceptionInstance_Check(self.ptr())) {
      for (auto a : py::tuple(self.attr("args"))) newArgs.append(a);
    }
    py::object d = py::getattr(self, "__dict__", py::none());
    if (!d.is_none() && py::len(d) == 0) d = py::none();
    PyObject* impl = detail::ImplSlotGet(self);
    py::object state = py::make_tuple(d, impl ? py::reinterpret_borrow<py::object>(impl) : py::none());
    return py::make_tuple(newobj, py::tuple(newArgs), state);
  });
  DefMethod(cls, "__setstate__", [](py::handle self, py::object state) {
    py::object d = state, impl = py::none();
    if (PyTuple_Check(state.ptr()) && py::len(state) == 2) {
      d = state[py::int_(0)];
      impl = state[py::int_(1)];
    }
    if (!d.is_none()) {
      if (!PyDict_Check(d.ptr())) throw py::type_error("state of " + Str(self.get_type().attr("__name__")) + " not understood");
      py::object own = py::getattr(self, "__dict__", py::none());
      if (own.is_none()) throw py::type_error("instance has no __dict__ to restore");
      own.attr("update")(d);
    }
    if (!impl.is_none()) detail::ImplSlotSet(self, impl);
  });
}
}  // namespace

PyObject* detail::ImplSlotGet(py::handle self) {
  Py_ssize_t off = ImplOffset(Py_TYPE(self.ptr()));
  if (off < 0) throw py::type_error(std::string(_PyType_Name(Py_TYPE(self.ptr()))) + " has no C++ part");
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self.ptr()) + off);
}

void detail::ImplSlotSet(py::handle self, py::object impl) {
  Py_ssize_t off = ImplOffset(Py_TYPE(self.ptr()));
  if (off < 0) throw py::type_error(std::string(_PyType_Name(Py_TYPE(self.ptr()))) + " has no C++ part");
  auto** slot = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self.ptr()) + off);
  PyObject* old = *slot;
  *slot = impl.is_none() ? nullptr : impl.release().ptr();
  Py_XDECREF(old);
}

py::object MakeClass(const std::string& name, py::tuple bases, const std::string& module,
                     py::dict ns, const std::string& qualname, bool withImpl) {
  ns["__module__"] = module;
  if (!qualname.empty()) ns["__qualname__"] = qualname;
  bool ownSlot = false;
  if (withImpl) {
    ownSlot = true;
    for (auto b : bases) {
      if (PyType_Check(b.ptr()) && ImplOffset(reinterpret_cast<PyTypeObject*>(b.ptr())) >= 0) ownSlot = false;
    }
    if (ownSlot) {
      bool baseHasDict = false;
      for (auto b : bases) {
        if (PyType_Check(b.ptr()) && reinterpret_cast<PyTypeObject*>(b.ptr())->tp_dictoffset != 0) baseHasDict = true;
      }
      ns["__slots__"] = baseHasDict ? py::make_tuple(kImplSlotName) : py::make_tuple(kImplSlotName, "__dict__");
    }
  }
  // type() picks the most derived metaclass of the bases, as a class statement would.
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object cls = type(name, bases, ns);
  if (ownSlot) {
    // The slot's descriptor leaves the class: only SetImpl/GetImpl reach the slot.
    py::object desc = cls.attr("__dict__")[kImplSlotName];
    auto* member = reinterpret_cast<PyMemberDescrObject*>(desc.ptr());
    ImplOwners()[reinterpret_cast<PyTypeObject*>(cls.ptr())] = member->d_member->offset;
    py::delattr(cls, kImplSlotName);
    AddImplProtocol(cls);
  }
  return cls;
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

}  // namespace qyr::pyx
