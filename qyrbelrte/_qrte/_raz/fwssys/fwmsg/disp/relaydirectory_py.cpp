/*
 * Exposes the cluster table, dispatch targets, registration cards and the registry to Python as
 * the extension module `relaydirectory`. The module body first imports the runtime modules it
 * relies on, then runs the four binders in turn. The cluster map is assembled by hand as a Python
 * class of static functions over one process-wide table; the other three are pybind11 classes held
 * by `shared_ptr`, so Python and C++ can own the same object together. Flags arrive as Python
 * objects and pass through `pyx::Truth` before the C++ call. Several private fields are readable
 * under Python's mangled names, as `_DispatchTarget__bA` for `__bA`.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;
using namespace shortnames;

// Raised from `__hash__` when `HashValue()` is empty, so `hash()` and use as a dict key or set
// member fail with TypeError, as for any unhashable object.
void NoHash(const char* what_) { throw py::type_error(std::string("an invalid ") + what_ + " has no hash value"); }

// A class without base whose class-wide table Python reads (not writes) as
// `_MsgClusterMap__dictMsgClusters`: a property of its metaclass.
void BindClusterMap(py::module_& m, const std::string& mod) {
  using C = _MsgClusterMap;
  py::module_ builtins = py::module_::import("builtins");
  py::dict metaNs;
  metaNs["__module__"] = mod;
  // Each read returns a new dict made under the table's lock, or None while no table exists.
  // Changing that dict leaves the table alone, but the clusters in it are the stored objects.
  metaNs["_MsgClusterMap__dictMsgClusters"] =
      builtins.attr("property")(py::cpp_function([](py::handle) { return C::TableCopy(); }));
  // Deriving from `type` makes this a metaclass; its property is found on the class itself, not on
  // instances.
  O meta = builtins.attr("type")("_MsgClusterMapType", py::make_tuple(builtins.attr("type")), metaNs);
  py::dict ns;
  ns["__slots__"] = py::tuple();
  // Without this entry `type` would take the module name from whichever Python frame is running
  // the import.
  ns["__module__"] = mod;
  ns["__qualname__"] = "_MsgClusterMap";
  O cls = meta("_MsgClusterMap", py::make_tuple(builtins.attr("object")), ns);
  // By default an unknown id is logged as an error here, while `IsClusterMember` stays quiet about
  // it unless `bReportError_` is set.
  pyx::DefStatic(cls, "IsDefinedCluster", [](O c, O ig) { return C::IsDefinedCluster(c, pyx::Truth(ig)); },
                 py::arg("clrID_"), py::arg("bIgnoreUndefined_") = false);
  pyx::DefStatic(
      cls, "IsClusterMember",
      [](O c, O l, O asList, O rep) { return C::IsClusterMember(c, l, pyx::Truth(asList), pyx::Truth(rep)); },
      py::arg("clrID_"), py::arg("lblID_"), py::arg("bAllowAsListOfLabels_") = false,
      py::arg("bReportError_") = false);
  pyx::DefStatic(cls, "GetCluster", [](O c) { return C::GetCluster(c); }, py::arg("clrID_"));
  // A cluster is returned only if it holds all the given labels. No match gives None, not an empty
  // list.
  pyx::DefStatic(cls, "GetAllClusters", [](O l, O asList) { return C::GetAllClusters(l, pyx::Truth(asList)); },
                 py::arg("lblID_"), py::arg("bAllowAsListOfLabels_") = false);
  // `bIgnoreDontCare_` only silences the log entry: a don't-care cluster or label is still refused
  // with None.
  pyx::DefStatic(
      cls, "UpdateCluster",
      [](O c, O l, O asList, O ig) { return C::UpdateCluster(c, l, pyx::Truth(asList), pyx::Truth(ig)); },
      py::arg("clrID_"), py::arg("lblID_"), py::arg("bAllowAsListOfLabels_") = false,
      py::arg("bIgnoreDontCare_") = false);
  // Acts on a de-inject command only: it cleans up the stored clusters and drops the table, and a
  // later `UpdateCluster` starts a new one.
  pyx::DefStatic(cls, "_DepInjection", [](_EDepInjCmd c) { C::_DepInjection(c); }, py::arg("dinjCmd_"));
  m.attr("_MsgClusterMap") = cls;
}

void BindRelayTarget(py::module_& m) {
  using T = _DispatchTarget;
  // pybind11 needs the base `_AbsSlotsObject` registered before this line runs, or creating the
  // class throws.
  py::class_<T, _AbsSlotsObject, std::shared_ptr<T>> cls(m, "_DispatchTarget");
  cls.def(py::init([](O a, O cb, O autoDestroy) { return std::make_shared<T>(a, cb, pyx::Truth(autoDestroy)); }),
          py::arg("agent_"), py::arg("callback_") = py::none(), py::arg("bAutoDestroy_") = false)
      .def_property_readonly("isValid", &T::isValid)
      .def_property_readonly("_isCallbackDispatch", &T::_isCallbackDispatch)
      .def_property_readonly("_dispatchAgent", [](const T& t) { return t.Get(T::kAgent); })
      .def_property_readonly("_dispatchCallback", [](const T& t) { return t.Get(T::kCallback); })
      .def("_IsSameAgent", [](const T& t, O other, O skip) { return t._IsSameAgent(other, pyx::Truth(skip)); },
           py::arg("other_"), py::arg("bSkipPreCheck_") = false)
      .def("__eq__", [](const T& t, O other) { return t.Equals(other); }, py::arg("other_"))
      .def("__ne__", [](const T& t, O other) { return !t.Equals(other); }, py::arg("other_"))
      .def("__hash__",
           [](const T& t) {
             // pybind11 sets `__hash__` to None on a class given `__eq__` alone, so it is defined
             // explicitly. Python reserves -1 for errors: a returned -1 is seen through `hash()`
             // as -2.
             std::optional<int64_t> v = t.HashValue();
             if (!v) NoHash("dispatch target");
             return *v;
           })
      .def("_DispatchTarget__IsValid", [](const T& t, O a, O cb) { return t.IsValidWith(a, cb); },
           py::arg("agent_") = py::none(), py::arg("callback_") = py::none())
      .def("_ToString", &T::ToText)
      .def("_CleanUp", PYX_OWN(T, _CleanUp));
  // Three answers are possible: True, False, or None when the target has no value for the flag.
  cls.def_property_readonly("_DispatchTarget__bA", [](const T& t) -> O {
    const std::optional<bool> v = t.autoDestroy();
    return v ? O(py::bool_(*v)) : O(py::none());
  });
  // The index is captured by value so that each getter keeps its own field; a reference would
  // dangle once the loop ends.
  for (size_t i = 0; i < T::kFieldCount; ++i) {
    cls.def_property_readonly((std::string("_DispatchTarget") + T::kFieldNames[i]).c_str(),
                              [i](const T& t) { return t.Get(static_cast<T::Field>(i)); });
  }
}

void BindCard(py::module_& m) {
  using C = _DispatchRegCard;
  py::class_<C, _AbsSlotsObject, std::shared_ptr<C>> cls(m, "_DispatchRegCard");
  cls.def(py::init([](O f, O a, O cb) { return std::make_shared<C>(f, a, cb); }), py::arg("relaySieve_"),
          py::arg("agent_"), py::arg("callback_") = py::none())
      .def_property_readonly("isValid", &C::isValid)
      .def_property_readonly("dispatchFilter", &C::dispatchFilter)
      .def_property_readonly("dispatchTarget", &C::dispatchTarget)
      .def("IsMatchingMsg", [](const C& c, O h) { return c.IsMatchingMsg(h); }, py::arg("msgHdr_"))
      .def("__eq__", [](const C& c, O other) { return c.Equals(other); }, py::arg("other_"))
      .def("__ne__", [](const C& c, O other) { return !c.Equals(other); }, py::arg("other_"))
      .def("__hash__",
           [](const C& c) {
             std::optional<int64_t> v = c.HashValue();
             if (!v) NoHash("registration card");
             return *v;
           })
      .def("_ToString", &C::ToText)
      .def("_CleanUp", PYX_OWN(C, _CleanUp))
      .def_property_readonly("_DispatchRegCard__f", &C::dispatchFilter)
      .def_property_readonly("_DispatchRegCard__t", &C::dispatchTarget);
  // Read once, when the module is loaded.
  auto commons = pyx::RuntimeModule("fwssys.assys.corecommons");
  // The answers are stored as plain bools on the class, so a later change in what these functions
  // return is not seen here. An exception from either makes the module's import fail.
  cls.attr(C::kAnonyAddrName) = py::bool_(pyx::Truth(commons.attr("_IsAnonymousAddressingEnabled")()));
  cls.attr(C::kSelfBroadcastName) = py::bool_(pyx::Truth(commons.attr("_IsSelfExternalMessagingEnabled")()));
}

void BindRegistry(py::module_& m) {
  using R = _DispatchRegistry;
  py::class_<R, _AbsSlotsObject, std::shared_ptr<R>> cls(m, "_DispatchRegistry");
  cls.def(py::init([](O task) { return std::make_shared<R>(pyx::Truth(task)); }), py::arg("bTaskRegistry_") = false)
      .def_property_readonly("_isTaskRegistry", &R::_isTaskRegistry)
      .def_property_readonly("_isCallbackRegistry", &R::_isCallbackRegistry)
      .def_property_readonly("_regSize", &R::_regSize);
  pyx::DefReadOnly(cls,
                   "__isValid", &R::isValid,
                   "__isInvalid", pyx::Not(&R::isValid),
                   "__bT", &R::KindField,
                   "__ma", &R::MutexField,
                   "__t", &R::CardsField);
  // Insertion and erasure take the same filter, agent and callback, with None as the default
  // callback in both.
  cls.def("_InsertDispatchFilter", [](R& r, O f, O a, O cb) { return r._InsertDispatchFilter(f, a, cb); },
           py::arg("relaySieve_"), py::arg("dispAgent_"), py::arg("callback_") = py::none())
      .def("_EraseDispatchFilter", [](R& r, O f, O a, O cb) { return r._EraseDispatchFilter(f, a, cb); },
           py::arg("relaySieve_"), py::arg("dispAgent_"), py::arg("callback_") = py::none())
      .def("_GetAllDispatchTargets", [](const R& r, O h) { return r._GetAllDispatchTargets(h); },
           py::arg("msgHdr_"))
      .def("_DropInvalidTargets", &R::_DropInvalidTargets)
      .def("_ToString", &R::ToText)
      .def("_CleanUp", PYX_OWN(R, _CleanUp));
}

}  // namespace

// The name must equal the extension file's stem, since Python looks for `PyInit_relaydirectory`
// when loading it.
PYBIND11_MODULE(relaydirectory, m) {
  // Must stay ahead of the binders: `BindCard` calls into `fwssys.assys.corecommons` while the
  // module is still loading.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault",
                      "fwssys.fwcore.logging.plainjournalface", "fwssys.fwcore.ipc.ipcp.lockkit",
                      "fwssys.fwcore.base.coreinvocable", "fwssys.assys.corecommons", "fwssys.fwmsg.msg.letterterms",
                      "fwssys.fwmsg.msg.coreletterface", "fwssys.fwmsg.disp.relayenvoyface",
                      "fwssys.fwmsg.disp.relaysieve"});
  const std::string mod = m.attr("__name__").cast<std::string>();
  BindClusterMap(m, mod);
  BindRelayTarget(m);
  BindCard(m);
  BindRegistry(m);
}
