#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxchain.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"
#include "qyrbelrte/_qrte/pyx/pyxgil.hpp"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace qyr::pyx {

namespace {

[[noreturn]] void ArgError(const std::string& op, const std::string& what) {
  throw py::type_error(op + "() " + what);
}

// The arguments of a call bound to the parameters by name, in parameter order, with the
// defaults of the parameters not given.
py::dict BindArgs(const std::string& op, const std::vector<FaceParam>& params, const py::args& args,
                  const py::kwargs& kwargs) {
  if (args.size() > params.size()) {
    ArgError(op, "takes at most " + std::to_string(params.size()) + " arguments (" + std::to_string(args.size()) +
                     " given)");
  }
  py::dict given;
  for (size_t i = 0; i < args.size(); ++i) given[params[i].name] = args[i];
  for (auto item : kwargs) {
    // Names are compared as they are: one that UTF-8 cannot hold is no parameter's.
    if (!PyUnicode_Check(item.first.ptr())) ArgError(op, "keywords must be strings");
    const FaceParam* known = nullptr;
    for (const FaceParam& p : params)
      if (!known && KeywordIs(item.first, p.name)) known = &p;
    if (!known) ArgError(op, "got an unexpected keyword argument '" + KeywordText(item.first) + "'");
    if (given.contains(known->name)) ArgError(op, "got multiple values for argument '" + std::string(known->name) + "'");
    given[known->name] = item.second;
  }
  py::dict bound;
  for (const FaceParam& p : params) {
    if (given.contains(p.name)) {
      bound[p.name] = given[p.name];
    } else if (p.dflt) {
      bound[p.name] = p.dflt;
    } else {
      ArgError(op, "missing required argument '" + std::string(p.name) + "'");
    }
  }
  return bound;
}

// True while the function running now is the override `name` called for `self` (its first
// parameter): the override has reached the interface through super().
bool CalledFromOverride(py::handle self, const char* name) {
  PyFrameObject* frame = PyEval_GetFrame();  // borrowed
  if (!frame) return false;
  py::object code = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  auto* co = reinterpret_cast<PyCodeObject*>(code.ptr());
  if (co->co_argcount < 1 || py::str(co->co_name).cast<std::string>() != name) return false;
  py::object names = py::reinterpret_steal<py::object>(PyCode_GetVarnames(co));
  py::object locals = py::reinterpret_steal<py::object>(PyFrame_GetLocals(frame));
  if (!names || !locals) {
    PyErr_Clear();
    return false;
  }
  PyObject* first = PyTuple_GetItem(names.ptr(), 0);
  PyObject* caller = first ? PyObject_GetItem(locals.ptr(), first) : nullptr;
  if (!caller) {
    PyErr_Clear();
    return false;
  }
  bool same = caller == self.ptr();
  Py_DECREF(caller);
  return same;
}

}  // namespace

py::object PyOverride(py::handle self, const char* name) {
  py::str key(name);
  PyObject* found = _PyType_Lookup(Py_TYPE(self.ptr()), key.ptr());  // borrowed
  if (!found || !PyCallable_Check(found)) return py::object();
  py::handle fn = py::detail::get_function(found);
  if (fn && PyCFunction_Check(fn.ptr())) return py::object();  // a binding of C++ code
  if (CalledFromOverride(self, name)) return py::object();
  return py::getattr(self, key);
}

void DefFaceOp(py::handle cls, const char* name, std::vector<FaceParam> params, FaceBody body) {
  std::string op = name;
  DefMethod(cls, name,
            [op, params = std::move(params), body = std::move(body)](py::handle self, py::args args,
                                                                     py::kwargs kwargs) -> py::object {
              py::dict bound = BindArgs(op, params, args, kwargs);
              if (py::object ov = PyOverride(self, op.c_str())) return ov(**bound);
              return body ? body(self, bound) : py::object(py::none());
            });
}

void DefFaceAnyOp(py::handle cls, const char* name) {
  std::string op = name;
  DefMethod(cls, name, [op](py::handle self, py::args args, py::kwargs kwargs) -> py::object {
    if (py::object ov = PyOverride(self, op.c_str())) return ov(*args, **kwargs);
    return py::none();
  });
}

void DefFaceProps(py::handle cls, std::initializer_list<const char*> names, py::object value) {
  for (const char* n : names) DefProperty(cls, n, [value](py::handle) { return value; });
}

void DefFaceRWProps(py::handle cls, std::initializer_list<const char*> names) {
  py::object property = py::module_::import("builtins").attr("property");
  for (const char* n : names) {
    py::cpp_function fget([](py::handle) { return py::none(); }, py::is_method(cls));
    py::cpp_function fset([](py::handle, py::handle) {}, py::is_method(cls), py::arg("vv_"));
    GuardCalls(fget);
    GuardCalls(fset);
    py::setattr(cls, n, property(fget, fset));
  }
}

void DefLazyNames(py::module_& m, LazyNames names) {
  std::string modName = m.attr("__name__").cast<std::string>();
  m.def("__getattr__", [names = std::move(names), modName](const std::string& name) -> py::object {
    for (const auto& [mod, attrs] : names) {
      for (const char* a : attrs) {
        if (name != a) continue;
        py::object v = ImportAttr(mod, a);
        py::setattr(Import(modName.c_str()), a, v);  // later reads find it at once
        return v;
      }
    }
    throw py::attribute_error("module '" + modName + "' has no attribute '" + name + "'");
  });
}

namespace {

bool IsBoundClass(py::handle k) {
  return Py_TYPE(k.ptr()) == reinterpret_cast<PyTypeObject*>(py::detail::get_internals().default_metaclass);
}

// The chained constructors made for host-derived classes, with their class (kept for the
// process's life; a handful of interfaces).
std::vector<std::pair<PyObject*, PyObject*>>& ChainedInits() {
  static auto* made = new std::vector<std::pair<PyObject*, PyObject*>>();
  return *made;
}

// Whether `cls.__init__` reaches the class's own entry (a method made by the binding layer,
// which a read on the class answers as its function): the class's type looks names up the
// host's generic way and holds no data descriptor of the name.
bool InitAsStored(PyObject* cls, PyObject* name) {
  PyTypeObject* meta = Py_TYPE(cls);
  if (meta->tp_getattro != PyType_Type.tp_getattro) return false;
  PyObject* m = _PyType_Lookup(meta, name);
  return !m || !Py_TYPE(m)->tp_descr_set;
}

// The class's own constructor when it is the chained one made for it and reached as stored.
bool IsChainedInit(PyObject* cls, PyObject* own, PyObject* name) {
  if (!own) return false;
  for (const auto& [fn, k] : ChainedInits())
    if (fn == own) return k == cls && InitAsStored(cls, name);
  return false;
}

void RunNextInit(py::handle cls, py::handle self);

// Whether `code_` is the body `def f(self): pass` compiles to on this host (one positional
// parameter, nothing else: a call with the instance alone returns none and does nothing).
bool IsPassBody(PyObject* code_) {
  static PyObject* const ref = [] {
    PyObject* mod = Py_CompileString("def f(self):\n    pass\n", "<pyx>", Py_file_input);
    PyObject* found = nullptr;
    if (mod) {
      PyObject* consts = reinterpret_cast<PyCodeObject*>(mod)->co_consts;
      for (Py_ssize_t i = 0; consts && i < PyTuple_GET_SIZE(consts) && !found; ++i)
        if (PyCode_Check(PyTuple_GET_ITEM(consts, i))) found = Py_NewRef(PyTuple_GET_ITEM(consts, i));
      Py_DECREF(mod);
    }
    PyErr_Clear();
    return found;  // kept for the process's life
  }();
  if (!ref || !PyCode_Check(code_)) return false;
  // What the frame is (generator, coroutine, variable arguments); the compiler's future
  // switches do not change a `pass`.
  constexpr int kKind = CO_OPTIMIZED | CO_NEWLOCALS | CO_VARARGS | CO_VARKEYWORDS | CO_GENERATOR | CO_COROUTINE |
                        CO_ITERABLE_COROUTINE | CO_ASYNC_GENERATOR;
  auto* c = reinterpret_cast<PyCodeObject*>(code_);
  auto* r = reinterpret_cast<PyCodeObject*>(ref);
  if (c->co_argcount != 1 || c->co_posonlyargcount != 0 || c->co_kwonlyargcount != 0 ||
      (c->co_flags & kKind) != (r->co_flags & kKind) || c->co_nfreevars != 0 || c->co_ncellvars != 0 ||
      !PyTuple_Check(c->co_consts) || PyTuple_GET_SIZE(c->co_consts) < 1 || PyTuple_GET_ITEM(c->co_consts, 0) != Py_None)
    return false;
  py::object a = py::reinterpret_steal<py::object>(PyCode_GetCode(c));
  py::object b = py::reinterpret_steal<py::object>(PyCode_GetCode(r));
  if (!a || !b) {
    PyErr_Clear();
    return false;
  }
  const int same = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (same < 0) PyErr_Clear();
  return same == 1;
}

// Whether `cls.__init__(self)` would run a Python constructor with an empty body: the class
// of the plain metaclass (its own entry is what the read answers), a plain function whose
// code is the empty body, and no trace or profile function that would see the call. Decided
// once per function and code object (both kept, so neither address is reused).
bool EmptyInit(PyObject* cls, PyObject* own) {
  if (!own || Py_TYPE(cls) != &PyType_Type || !PyFunction_Check(own)) return false;
  PyThreadState* ts = PyThreadState_Get();
  if (ts->c_tracefunc || ts->c_profilefunc) return false;
  struct Seen {
    PyObject* fn = nullptr;
    PyObject* code = nullptr;
    bool empty = false;
  };
  static Seen seen[4];  // with the GIL held
  static size_t next = 0;
  PYX_ASSERT_GIL();
  PyObject* code = PyFunction_GET_CODE(own);
  for (const Seen& s : seen)
    if (s.fn == own && s.code == code) return s.empty;
  const bool empty = IsPassBody(code);
  Seen& s = seen[next++ % std::size(seen)];
  Seen old = s;
  s = Seen{Py_NewRef(own), Py_NewRef(code), empty};
  Py_XDECREF(old.fn);
  Py_XDECREF(old.code);
  return empty;
}

// What one interface constructor's run met, to keep it where nothing ran: the chained
// constructors of classes of the plain metaclass and empty Python ones (at most four, each
// with its code). Any other constructor called, or a class of another metaclass, spoils it.
struct ChainRun {
  PyObject* fns[4] = {};
  PyObject* codes[4] = {};
  int n = 0;
  bool spoilt = false;
};
thread_local ChainRun* gChainRun = nullptr;  // the run this thread records, if any

// A class's version tag, 0 while it has none valid (tags are never given twice).
unsigned int TagOf(PyTypeObject* t_) {
  return memo::TypeTag(t_);
}

// `cls.__init__(self)` for a class whose own entry `own` may be its chained constructor.
void InitVia(PyObject* cls, PyObject* own, PyObject* name, py::handle self) {
  if (IsChainedInit(cls, own, name)) {
    if (gChainRun && Py_TYPE(cls) != &PyType_Type) gChainRun->spoilt = true;
    RunNextInit(cls, self);
    return;
  }
  if (EmptyInit(cls, own)) {  // the interfaces' own `pass`: nothing to run
    if (ChainRun* r = gChainRun) {
      if (r->n == static_cast<int>(std::size(r->fns))) {
        r->spoilt = true;
      } else {
        r->fns[r->n] = own;
        r->codes[r->n++] = PyFunction_GET_CODE(own);
      }
    }
    return;
  }
  if (gChainRun) gChainRun->spoilt = true;
  py::object init = py::reinterpret_steal<py::object>(PyObject_GetAttr(cls, name));
  if (!init) throw py::error_already_set();
  py::object r = py::reinterpret_steal<py::object>(PyObject_CallOneArg(init.ptr(), self.ptr()));
  if (!r) throw py::error_already_set();
}

// Runs the constructor that follows `cls` in the order of classes of `self`'s class.
void RunNextInit(py::handle cls, py::handle self) {
  static PyObject* const kInit = PyUnicode_InternFromString("__init__");
  if (!kInit) throw py::error_already_set();
  // The order of classes as the type holds it (what `__mro__` answers), kept for the call:
  // a constructor may give the class new bases.
  PyObject* order = Py_TYPE(self.ptr())->tp_mro;
  if (!order || !PyTuple_Check(order)) throw py::type_error("super(type, obj): obj must be an instance or subtype of type");
  py::tuple mro = py::reinterpret_borrow<py::tuple>(order);
  const Py_ssize_t n = PyTuple_GET_SIZE(order);
  Py_ssize_t i = 0;
  while (i < n && PyTuple_GET_ITEM(order, i) != cls.ptr()) ++i;
  if (i == n) throw py::type_error("super(type, obj): obj must be an instance or subtype of type");
  const bool bound = IsBoundClass(cls);
  auto* own = reinterpret_cast<PyTypeObject*>(cls.ptr());
  for (++i; i < n; ++i) {
    PyObject* k = PyTuple_GET_ITEM(order, i);
    auto* kt = reinterpret_cast<PyTypeObject*>(k);
    if (bound && IsBoundClass(k) && PyType_IsSubtype(own, kt)) continue;
    PyObject* own = PyDict_GetItemWithError(kt->tp_dict, kInit);
    if (!own) {
      if (PyErr_Occurred()) throw py::error_already_set();
      continue;
    }
    py::object keep = py::reinterpret_borrow<py::object>(own);
    InitVia(k, own, kInit, self);
    return;
  }
}

}  // namespace

void DefChainedInit(py::handle cls) {
  py::object k = py::reinterpret_borrow<py::object>(cls);
  if (!IsBoundClass(cls)) {
    DefMethod(cls, "__init__", [k](py::handle self) { RunNextInit(k, self); });
    PyObject* made = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, "__init__");
    if (made) ChainedInits().emplace_back(py::object(py::reinterpret_borrow<py::object>(made)).release().ptr(),
                                          py::object(k).release().ptr());
    return;
  }
  // The bound constructor makes the C++ part; the chain follows it.
  py::object made = detail::OwnAttr(cls, "__init__");
  if (made.is_none()) throw py::type_error("a bound interface without a constructor of its own");
  py::cpp_function fn(
      [k, made](py::handle self) {
        made(self);
        RunNextInit(k, self);
      },
      py::name(detail::InternalMethodName("__init__")), py::is_method(cls));
  GuardCalls(fn);
  py::setattr(cls, "__init__", fn);
}

void CallInit(py::handle cls_, py::handle self_) {
  static PyObject* const kInit = PyUnicode_InternFromString("__init__");
  if (!kInit) throw py::error_already_set();
  if (!PyType_Check(cls_.ptr())) {
    py::object init = py::reinterpret_steal<py::object>(PyObject_GetAttr(cls_.ptr(), kInit));
    if (!init) throw py::error_already_set();
    py::object r = py::reinterpret_steal<py::object>(PyObject_CallOneArg(init.ptr(), self_.ptr()));
    if (!r) throw py::error_already_set();
    return;
  }
  // A run from this class for instances of this class that ran nothing is kept by the
  // instances' class's version tag (renewed when it or any base changes, so every class
  // dictionary the run read is as it was) and the codes of the empty constructors it met;
  // not while a trace or profile function would see the calls.
  struct Kept {
    PyObject* cls = nullptr;  // both classes held
    PyTypeObject* type = nullptr;
    unsigned int tag = 0;
    ChainRun run;
  };
  static Kept kept[8];  // with the GIL held
  static size_t next = 0;
  PYX_ASSERT_GIL();
  PyTypeObject* t = Py_TYPE(self_.ptr());
  const unsigned int tag = TagOf(t);
  PyThreadState* ts = PyThreadState_Get();
  const bool watched = ts->c_tracefunc || ts->c_profilefunc;
  if (tag != 0 && !watched && Py_TYPE(cls_.ptr()) == &PyType_Type) {
    for (const Kept& k : kept) {
      if (k.cls != cls_.ptr() || k.type != t || k.tag != tag) continue;
      bool same = true;
      for (int i = 0; i < k.run.n; ++i) same = same && PyFunction_GET_CODE(k.run.fns[i]) == k.run.codes[i];
      if (same) return;
    }
  }
  PyObject* own = PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(cls_.ptr())->tp_dict, kInit);
  if (!own && PyErr_Occurred()) throw py::error_already_set();
  py::object keep = py::reinterpret_borrow<py::object>(own);
  ChainRun run;
  ChainRun* outer = gChainRun;
  gChainRun = &run;
  try {
    InitVia(cls_.ptr(), own, kInit, self_);
  } catch (...) {
    gChainRun = outer;
    throw;
  }
  gChainRun = outer;
  if (outer && run.spoilt) outer->spoilt = true;
  // Kept only for a base of the instances' class (whose tag then stands for its dictionary).
  if (run.spoilt || watched || Py_TYPE(cls_.ptr()) != &PyType_Type || tag == 0 || TagOf(t) != tag ||
      !PyType_IsSubtype(t, reinterpret_cast<PyTypeObject*>(cls_.ptr())))
    return;
  Kept& k = kept[next++ % std::size(kept)];
  Kept old = k;
  k = Kept{Py_NewRef(cls_.ptr()), reinterpret_cast<PyTypeObject*>(Py_NewRef(reinterpret_cast<PyObject*>(t))), tag, run};
  for (int i = 0; i < run.n; ++i) {
    Py_INCREF(run.fns[i]);
    Py_INCREF(run.codes[i]);
  }
  Py_XDECREF(old.cls);
  Py_XDECREF(reinterpret_cast<PyObject*>(old.type));
  for (int i = 0; i < old.run.n; ++i) {
    Py_DECREF(old.run.fns[i]);
    Py_DECREF(old.run.codes[i]);
  }
}

py::object NewForOwnInit(py::handle cls_, PyObject* ownInit_) {
  static PyObject* const kInit = PyUnicode_InternFromString("__init__");
  static PyObject* const kNoArgs = PyTuple_New(0);
  if (!kInit || !kNoArgs) throw py::error_already_set();
  if (!ownInit_ || !cls_ || Py_TYPE(cls_.ptr()) != &PyType_Type) return py::object();
  auto* t = reinterpret_cast<PyTypeObject*>(cls_.ptr());
  if (t->tp_new != PyBaseObject_Type.tp_new || _PyType_Lookup(t, kInit) != ownInit_) return py::object();
  PyObject* made = t->tp_new(t, kNoArgs, nullptr);
  if (!made) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

}  // namespace qyr::pyx
