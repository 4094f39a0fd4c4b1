/*
 * Exposes the failure cause view to Python as a class of read-only properties and a few methods,
 * each forwarding to the C++ object. Python callers can change a view only through the task update
 * and the cleanup.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/vitalcausepane.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(vitalcausepane, m) {
  using V = _VitalCausePane;
  // Runs before the class is bound, so a failing import here stops the module's own import.
  pyx::ImportRuntime({"fwtdb.corewordingvault", "fwssys.fwcore.types.sharedkinds", "fwssys.fwcore.lc.vitalterms"});

  py::class_<V, std::shared_ptr<V>> cls(m, "_VitalCausePane");
  // Arguments are accepted by keyword only and default to none, so a call without arguments
  // succeeds and gives an invalid view.
  cls
      .def(py::init([](py::object cid_, py::object ferr_, py::object bFFE_, py::object bRTT_, py::object thrdName_,
                       py::object thrdID_) {
             return std::make_shared<V>(V::Args{cid_, ferr_, bFFE_, bRTT_, thrdName_, thrdID_});
           }),
           py::kw_only(), py::arg("cid_") = py::none(), py::arg("ferr_") = py::none(), py::arg("bFFE_") = py::none(),
           py::arg("bRTT_") = py::none(), py::arg("thrdName_") = py::none(), py::arg("thrdID_") = py::none())
      .def_property_readonly("isValid", &V::isValid)
      .def_property_readonly("isReportedByPyThread", &V::isReportedByPyThread)
      .def_property_readonly("isReportedByCoreJob", &V::isReportedByCoreJob)
      .def_property_readonly("isReportedByCoreWorker", &V::isReportedByCoreWorker)
      .def_property_readonly("dtaskUID", &V::dtaskUID)
      .def_property_readonly("dtaskName", &V::dtaskName)
      .def_property_readonly("errorMessage", &V::errorMessage)
      .def_property_readonly("errorCode", &V::errorCode)
      .def_property_readonly("errorImpact", &V::errorImpact)
      .def_property_readonly("lcCompID", &V::lcCompID)
      .def_property_readonly("hostThreadID", &V::hostThreadID)
      .def_property_readonly("hostThreadName", &V::hostThreadName)
      .def_property_readonly("asCompactString", &V::asCompactString)
      .def_property_readonly("asVerboseString", &V::asVerboseString)
      .def("ToString", &V::ToString)
      .def("CleanUp", &V::CleanUp)
      .def_property_readonly("_isInvalid", &V::_isInvalid)
      .def_property_readonly("_isFFE", &V::_isFFE)
      .def_property_readonly("_feClone", &V::_feClone)
      .def("_UpdateTaskInfo", [](V& v, py::object bRTT_, py::object atsk_) { v._UpdateTaskInfo(bRTT_, atsk_); },
           py::arg("bRTT_"), py::arg("atsk_"))
      .def("_VitalCausePane__ToString", [](const V& v, py::object b) { return v._ToString(pyx::Truth(b)); },
           py::arg("bVerbose_") = true)
      // The text conversion must give a text: an invalid view shows the empty one.
      .def("__str__", [](const V& v) {
        py::object s = v.ToString();
        return s.is_none() ? py::str("") : py::str(s);
      });
  // Python mangles private names with the class name, so index 0 becomes `_VitalCausePane__cid`
  // and index 5 `_VitalCausePane__n`. The index also selects the stored field, so the name table
  // and the field enum must keep the same order. Each getter captures its index by value because
  // it outlives the loop.
  for (size_t i = 0; i < std::size(V::kFieldNames); ++i)
    cls.def_property_readonly((std::string("_VitalCausePane") + V::kFieldNames[i]).c_str(),
                              [i](const V& v) { return v.Field(i); });
}
