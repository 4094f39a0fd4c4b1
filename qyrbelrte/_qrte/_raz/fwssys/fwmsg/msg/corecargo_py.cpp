/*
 * Binds the payload class for Python and gives it the front end's `IPayload` as second base. The
 * class is first created on the runtime's slot object alone, then receives its members and state
 * methods, and only at the end gets its bases replaced. Most members forward to the C++ payload,
 * with the overwrite and raise choices fixed by the method's name. The custom marshalling hooks
 * and the text form simply answer `None`.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corecargo.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterstate_bind.hpp"

PYBIND11_MODULE(corecargo, m) {
  using C = _CoreCargo;
  using CAlias = PyAbsSlotsObjectT<C>;
  // Has to run before the class is bound: pybind11 refuses a class whose C++ base is not
  // registered yet.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwerrh.corefaultnumbers",
                      "fwtdb.corewordingvault"});
  // The front end's payload interface is the second base; its members are replaced below.
  O iPayload = py::module_::import("qyrbelrte.api").attr("IPayload");

  py::class_<C, _AbsSlotsObject, CAlias, std::shared_ptr<C>> cls(m, "_CoreCargo");
  // pybind11 uses the first factory when exactly this class is instantiated and the second for a
  // Python subclass, whose overrides need the trampoline object.
  cls.def(py::init([](O cont_, O shallow_, O skip_) { return new C(cont_, pyx::Truth(shallow_), pyx::Truth(skip_)); },
                   [](O cont_, O shallow_, O skip_) {
                     return new CAlias(cont_, pyx::Truth(shallow_), pyx::Truth(skip_));
                   }),
          py::arg("cont_") = py::none(), py::arg("bShallowCopy_") = true, py::arg("bSkipSerDes_") = false);
  // The interface's initialiser runs after the base part's, with the object alone.
  pyx::DefInit<pyx::EInitArgs::eAll>(
      cls, [iPayload](O self, O, O, O) { iPayload.attr("__init__")(self); }, py::arg("cont_") = py::none(),
      py::arg("bShallowCopy_") = true, py::arg("bSkipSerDes_") = false);

  // The two custom hooks return `None`, in line with `isCustomMarshalingRequired`, which is false
  // for every payload of this class.
  cls.def_static("CustomSerializePayload", [](O) { return py::none(); }, py::arg("payload_"))
      .def_static("CustomDeserializePayload", [](O) { return py::none(); }, py::arg("dump_"))
      .def_property_readonly("isValidPayload", &C::isValidPayload)
      .def_property_readonly("isMarshalingRequired", &C::isMarshalingRequired)
      .def_property_readonly("isCustomMarshalingRequired", [](const C&) { return false; })
      .def_property_readonly("numParameters", &C::numParameters)
      .def("IsIncludingParameter", [](const C& c, O k) { return c.IsIncludingParameter(k); }, py::arg("paramkey_"))
      .def("GetParameter", [](const C& c, O k) { return c.GetParameter(k, false); }, py::arg("paramkey_"))
      .def("DetachContainer", &C::DetachContainer)
      .def_property_readonly("container", &C::container)
      .def("GetParameterRaiseException", [](const C& c, O k) { return c.GetParameter(k, true); },
           py::arg("paramkey_"))
      .def("AddParameter", [](C& c, O k, O v) { return c.AddParameter(k, v, true); }, py::arg("paramkey_"),
           py::arg("paramval_"))
      .def("AddParameterNoOverwrite", [](C& c, O k, O v) { return c.AddParameter(k, v, false); },
           py::arg("paramkey_"), py::arg("paramval_"))
      .def("UpdateContainer", [](C& c, O d, O shallow) { return c.UpdateContainer(d, pyx::Truth(shallow), true); },
           py::arg("dictParams_"), py::arg("bShallowCopy_") = true)
      .def("UpdateContainerNoOverwrite",
           [](C& c, O d, O shallow) { return c.UpdateContainer(d, pyx::Truth(shallow), false); },
           py::arg("dictParams_"), py::arg("bShallowCopy_") = true)
      .def("_CoreCargo__GetParameter", [](const C& c, O k, O raise) { return c.GetParameter(k, pyx::Truth(raise)); },
           py::arg("paramkey_"), py::arg("bRaiseExceptionOnKeyNotFound_") = false)
      .def("_CoreCargo__AddParameter",
           [](C& c, O k, O v, O overwrite) { return c.AddParameter(k, v, pyx::Truth(overwrite)); },
           py::arg("paramkey_"), py::arg("paramval_"), py::arg("bOverwrite_") = true)
      .def("_CoreCargo__UpdateContainer",
           [](C& c, O d, O shallow, O overwrite) {
             // The mangled variants leave the choice to the caller that the public pairs fix:
             // `_CoreCargo__UpdateContainer` with overwrite false does the same as
             // `UpdateContainerNoOverwrite`.
             return c.UpdateContainer(d, pyx::Truth(shallow), pyx::Truth(overwrite));
           },
           py::arg("dictParams_"), py::arg("bShallowCopy_") = true, py::arg("bOverwrite_") = true)
      .def("_CleanUp", PYX_OWN(C, _CleanUp))
      .def("_ToString", [](const C&, py::args, py::kwargs) { return py::none(); });
  // The state methods must be on the class before its bases change. Afterwards the slot object
  // stays first, so a name is looked up in the class, then in the slot object, and in `IPayload`
  // only after both.
  letterstate::BindState<C, CAlias>(cls, "_CoreCargo");
  // pybind11 takes bound bases only; the interface joins them once the class and its
  // members exist (its own members are replaced, and it adds no layout of its own).
  cls.attr("__bases__") = py::make_tuple(cls.attr("__bases__")[py::int_(0)], iPayload);
}
