/*
 * Exposes the C++ message queue to Python as the class `_CoreFifo`, with its two flag enumerations
 * and the sentinel entry as class attributes. Push, PushNowait, Pop and PopNowait are C functions
 * that parse their arguments through lkfast, unwrap the queue and end in `_Push` or `_Pop`; the
 * other operations are pybind11 bindings on the same object. The sentinel is stored both in
 * `Q::invalidEntry` and on the class, so C++ and Python see one instance. Runtime modules are
 * imported before the class is declared.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corefifo.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitfast.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalitem_bind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {

using namespace qyr;
using Q = _CoreFifo;
using namespace shortnames;

// Fills a class namespace that is still a plain dict. Python's enum takes a namespace entry with
// `__get__` for a method and other entries for members; a bare built-in function has no `__get__`,
// a staticmethod has.
template <class F, class... Extra>
void Static(py::dict& ns_, const char* name_, F&& f_, const Extra&... extra_) {
  ns_[name_] = py::staticmethod(py::cpp_function(std::forward<F>(f_), py::name(name_), extra_...));
}

// The option flags with their static operations; a none mask has no flag set.
O MakeOptions(py::handle base_, const std::string& mod_) {
  py::dict ns;
  Static(ns, "IsQOptionFlagSet",
         [](O mask, O flags) { return !mask.is_none() && _EBitMask::IsEnumBitFlagSet(mask, flags); },
         py::arg("qoptMask_"), py::arg("qoptFlags_"));
  // Adding and removing pass a none mask on to `_EBitMask` as it is; only the test above settles
  // it here.
  Static(ns, "AddQOptionFlag", [](O mask, O flags) { return _EBitMask::AddEnumBitFlag(mask, flags); },
         py::arg("qoptMask_"), py::arg("qoptFlags_"));
  Static(ns, "RemoveQOptionFlag", [](O mask, O flags) { return _EBitMask::RemoveEnumBitFlag(mask, flags); },
         py::arg("qoptMask_"), py::arg("qoptFlags_"));
  // The values are separate bits, so both options fit one mask: 1 | 2 gives 3. The namespace goes
  // in with the members, so the static operations must be filled in first.
  O cls = pyx::MakeEnum(base_, "EQOption", mod_,
                        {{"eNone", py::int_(0)},
                         {"eExceptionOnQueueSize", py::int_(1)},
                         {"eBlockOnQueueSize", py::int_(2)}},
                        true, "_CoreFifo.EQOption", ns);
  pyx::RegisterEnum<Q::EQOption>(cls);
  return cls;
}

// The states with their static operations. A live queue's state is eIdle, a queue under
// destruction's eDtor.
O MakeStates(py::handle base_, const std::string& mod_) {
  using S = Q::EQState;
  py::dict ns;
  Static(ns, "IsQStateSet", [](O mask, O flags) { return _EBitMask::IsEnumBitFlagSet(mask, flags); },
         py::arg("qsMask_"), py::arg("qsFlags_"));
  Static(ns, "AddQState", [](O mask, O flags) { return _EBitMask::AddEnumBitFlag(mask, flags); }, py::arg("qsMask_"),
         py::arg("qsFlags_"));
  Static(ns, "RemoveQState", [](O mask, O flags) { return _EBitMask::RemoveEnumBitFlag(mask, flags); },
         py::arg("qsMask_"), py::arg("qsFlags_"));
  // An equality with the idle value, not a flag test.
  Static(ns, "IsBlockingState", [](O mask) { return !mask.is_none() && pyx::Equal(mask, pyx::EnumObject(S::eIdle)); },
         py::arg("qsMask_"));
  const std::pair<const char*, S> tests[] = {
      {"IsBlockingEmptyState", S::eEmpty}, {"IsBlockingFullState", S::eFull}, {"IsBlockingDtorState", S::eDtor}};
  for (const auto& [name, flag] : tests) {
    // `flag` is copied into `f` because the lambda outlives the loop. A mask of 3 carries the
    // eEmpty bit (1) and the eFull bit (2), but not eDtor (4).
    Static(ns, name,
           [f = flag](O mask) { return !mask.is_none() && _EBitMask::IsEnumBitFlagSet(mask, pyx::EnumObject(f)); },
           py::arg("qsMask_"));
  }
  O cls = pyx::MakeEnum(base_, "EQState", mod_,
                        {{"eIdle", py::int_(0)}, {"eEmpty", py::int_(1)}, {"eFull", py::int_(2)},
                         {"eDtor", py::int_(4)}},
                        true, "_CoreFifo.EQState", ns);
  // The tests above ask for their enumeration members when called, not when built, so they can
  // enter the namespace before the class exists.
  pyx::RegisterEnum<S>(cls);
  return cls;
}

// The push and pop of every message, as plain methods (no pybind11 dispatcher).
PyObject* FastPush(const char* fn, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw, bool block) {
  static const char* const names[] = {"elem_"};
  PyObject* a[1];
  // A null return tells the interpreter that a Python error is set, so this relies on `Args`
  // having set one.
  if (!lkfast::Args(fn, args, nargs, kw, names, 1, a)) return nullptr;
  // The slot is null when the caller gave no element. An explicit None is a real object, passes
  // this test and reaches `_Push`.
  if (!a[0]) {
    PyErr_Format(PyExc_TypeError, "%s() missing required argument 'elem_'", fn);
    return nullptr;
  }
  Q* q = lkfast::Self<Q>(self);
  if (!q) return nullptr;
  return lkfast::Call([&] { return PyBool_FromLong(q->_Push(a[0], block) ? 1 : 0); });
}

PyObject* FastPop(const char* fn, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw, bool block) {
  // No names and a count of 0: the method takes no arguments.
  if (!lkfast::Args(fn, args, nargs, kw, nullptr, 0, nullptr)) return nullptr;
  Q* q = lkfast::Self<Q>(self);
  if (!q) return nullptr;
  // `release` hands the reference to the interpreter; without it the temporary would drop it on
  // return and the caller would get a pointer it does not own.
  return lkfast::Call([&] { return q->_Pop(block).release().ptr(); });
}

// A method table entry is a bare function pointer without extra data, so one small function per
// method fixes the name for error texts and the block flag.
PyObject* Push(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* kw) { return FastPush("Push", s, a, n, kw, true); }
PyObject* PushNowait(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return FastPush("PushNowait", s, a, n, kw, false);
}
PyObject* Pop(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* kw) { return FastPop("Pop", s, a, n, kw, true); }
PyObject* PopNowait(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return FastPop("PopNowait", s, a, n, kw, false);
}

// CPython keeps a pointer to the definition in the function made from it, so these have static
// storage. The text before `--` is the signature that `inspect` shows.
PyMethodDef gPush = lkfast::Def("Push", Push, "Push($self, /, elem_)\n--\n\n");
PyMethodDef gPushNowait = lkfast::Def("PushNowait", PushNowait, "PushNowait($self, /, elem_)\n--\n\n");
PyMethodDef gPop = lkfast::Def("Pop", Pop, "Pop($self, /)\n--\n\n");
PyMethodDef gPopNowait = lkfast::Def("PopNowait", PopNowait, "PopNowait($self, /)\n--\n\n");

}  // namespace

PYBIND11_MODULE(corefifo, m) {
  const std::string mod = m.attr("__name__").cast<std::string>();
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  // pybind11 refuses a class whose C++ base is not registered yet, so the module that supplies
  // `_AbsSlotsObject` has to be loaded before the class below.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwcore.ipc.ipcp.lockkit",
                      "fwssys.fwcore.base.gracespan", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault",
                      "fwssys.assys.corecommons"});

  py::class_<Q, _AbsSlotsObject, std::shared_ptr<Q>> cls(m, "_CoreFifo");
  cls.attr("EQOption") = MakeOptions(sk.attr("_FwIntFlag"), mod);
  cls.attr("EQState") = MakeStates(sk.attr("_FwIntFlag"), mod);
  // The sentinel that a queue under destruction holds: a plain class and its one instance.
  py::dict ns;
  // Empty slots leave the instance without a dict, so no attribute can be attached to the
  // sentinel.
  ns["__slots__"] = py::tuple();
  O invalid = pyx::MakeClass("__InvalidQueueEntry", py::make_tuple(py::module_::import("builtins").attr("object")),
                             mod, ns, "_CoreFifo.__InvalidQueueEntry");
  O entry = invalid();
  Q::invalidEntry.Set(entry);
  // Python mangles `__name` inside a class body to `_CoreFifo__name`; C++ does not, so private
  // names are written out in full.
  cls.attr("_CoreFifo__InvalidQueueEntry") = invalid;
  cls.attr("_CoreFifo__theInvalidQEntry") = entry;
  cls.attr("_CoreFifo__BLOCKING_QUEUE_DEFAULT_WAIT_TIMEOUT_MS") = Q::kDefaultPollMS;

  // `f` is copied into the binding, which outlives this function; the reference to `cls` is used
  // only during module set-up.
  auto factory = [&cls](const char* name, std::shared_ptr<Q> (*f)(py::handle, py::handle)) {
    cls.def_static(name, [f](O maxSize_, O bFIFO_) { return f(maxSize_, bFIFO_); }, py::arg("maxSize_") = py::none(),
                   py::arg("bFIFO_") = true);
  };
  cls.def(py::init([](O o, O s, O f) { return std::make_shared<Q>(o, s, f); }), py::arg("optFlags_") = py::none(),
          py::arg("maxSize_") = py::none(), py::arg("bFIFO_") = true)
      .def_static("GetFiniteQueueMinSize", &Q::GetFiniteQueueMinSize)
      .def_static("GetFiniteQueueDefaultSize", &Q::GetFiniteQueueDefaultSize);
  factory("CreateInstance", &Q::CreateInstance);
  factory("CreateInstanceBlockingOnSize", &Q::CreateInstanceBlockingOnSize);
  factory("CreateInstanceExceptionOnSize", &Q::CreateInstanceExceptionOnSize);
  // Timeouts stay Python objects up to the queue, none included. The two `_CoreFifo__` operations
  // take the block flag as an object and reduce it with `pyx::Truth`, whereas the fast methods fix
  // it per name.
  cls.def_property_readonly("isFIFO", &Q::isFIFO)
      .def_property_readonly("capacity", &Q::capacity)
      .def_property_readonly("hasInfiniteSize", &Q::hasInfiniteSize)
      .def_property_readonly("hasFiniteSize", &Q::hasFiniteSize)
      .def_property_readonly("qsize", &Q::qsize)
      .def_property_readonly("isEmpty", &Q::isEmpty)
      .def_property_readonly("isFull", &Q::isFull)
      .def_property_readonly("isBlockingOnQueueSize", &Q::isBlockingOnQueueSize)
      .def_property_readonly("isRaisingExceptionOnQueueSize", &Q::isRaisingExceptionOnQueueSize)
      .def("PushWait", [](Q& q, O e, O t) { return q.PushWait(e, t); }, py::arg("elem_"), py::arg("timeout_"))
      .def("PopWait", [](Q& q, O t) { return q.PopWait(t); }, py::arg("timeout_"))
      .def("PopBlockingQueue", [](Q& q, O t) { return q.PopBlockingQueue(t); }, py::arg("sleepTimeMS_") = py::none())
      .def("_CoreFifo__Push", [](Q& q, O e, O b, O t) { return q._Push(e, pyx::Truth(b), t); }, py::arg("elem_"),
           py::arg("bBlock_"), py::arg("timeout_") = py::none())
      .def("_CoreFifo__Pop", [](Q& q, O b, O t) { return q._Pop(pyx::Truth(b), t); }, py::arg("bBlock_"),
           py::arg("timeout_") = py::none())
      .def("_CleanUp", PYX_OWN(Q, _CleanUp))
      .def("_ToString", PYX_OWN(Q, _ToString));
  for (PyMethodDef* d : {&gPush, &gPushNowait, &gPop, &gPopNowait}) lkfast::AddMethod(cls, d);
  // The property `_CoreFifo__q` asks `FieldValue` for `__q`, without the prefix. Capturing the
  // bare pointer is enough, as string literals last for the whole run.
  for (const char* f : {"__q", "__ma", "__md", "__mp", "__ms", "__s", "__m", "__bF"}) {
    cls.def_property_readonly((std::string("_CoreFifo") + f).c_str(), [f](const Q& q) { return q.FieldValue(f); });
  }
}
