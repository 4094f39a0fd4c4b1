/*
 * Exposes the task runnable to Python and lets the run loop reach its steps by name. A Python
 * object first gets an empty C++ runnable, and the Python-side constructor then runs
 * ConstructPacer on it with the connection. The set-up, run, tear-down and message methods differ
 * only in the tag they pass to ExecuteApiFunc_, where the work is chosen. The remaining entries
 * show held values under Python's private names.
 */
#include <optional>
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjobpacer.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(appjobpacer, m) {
  using P = _AppJobPacer;
  using T = _ERblApiFuncTag;
  // What the module binds at load, in its order.
  py::module_ face = pyx::RuntimeModule("fwssys.assys.ifs.jobweaveface");
  for (const char* n : {"_IUTaskConn", "_IUTAgent", "_ITaskConfig"}) m.attr(n) = face.attr(n);
  m.attr("plainjournalface"_n) = pyx::RuntimeModule("fwssys.fwcore.logging.plainjournalface");
  m.attr("_GeneralTools"_n) =
      pyx::RuntimeModule("fwssys.fwcore.base.generaltools").attr("_GeneralTools"_n);
  // pybind11 refuses a class whose C++ base is not registered yet, so the base's module is looked
  // up before the class_ statement below.
  m.attr("_AbsRunnable"_n) = pyx::RuntimeModule("fwssys.fwcore.ipc.fws.basestepper").attr("_AbsRunnable"_n);
  py::module_ jobkit = pyx::RuntimeModule("fwssys.fwcore.ipc.tsk.jobkit");
  m.attr("_ERblApiFuncTag"_n) = jobkit.attr("_ERblApiFuncTag"_n);
  m.attr("_ERblType"_n) = jobkit.attr("_ERblType"_n);
  m.attr("_AbsSlotsObject"_n) =
      pyx::RuntimeModule("fwssys.fwcore.types.sharedkindsplus").attr("_AbsSlotsObject"_n);
  pyx::ShareAttr(m, pyx::RuntimeModule("fwssys.fwerrh.corefaultnumbers"), "_EFwErrorCode");

  py::class_<P, _AbsRunnable, PyAbsRunnableT<P>, std::shared_ptr<P>> cls(m, "_AppJobPacer");
  // pybind11 calls the first factory for this exact class and the second for a Python subclass,
  // whose overrides need the PyAbsRunnableT layer to be seen from C++.
  cls.def(py::init([] { return new P(); }, [] { return new PyAbsRunnableT<P>(); }));
  pyx::DefInit(cls, [](O self, O utConn_) { self.cast<P&>().ConstructPacer(self, utConn_); }, py::arg("utConn_"));
  // The executables the run loop finds by name.
  cls.def("_SetUpExecutable", [](P& p) { return p.ExecuteApiFunc_(T::eRFTSetUpExecutable); })
      .def("_RunExecutable", [](P& p) { return p.ExecuteApiFunc_(T::eRFTRunExecutable); })
      .def("_TearDownExecutable", [](P& p) { return p.ExecuteApiFunc_(T::eRFTTearDownExecutable); });
  // Called for every message: the runtime's call path.
  pyx::DefFast(
      cls, "_ProcessExternalMsg", [](P& p, O msg, O cb) { return p.ExecuteApiFunc_(T::eRFTProcessExternalMsg, msg, cb); },
      py::arg("msg_"), py::arg("callback_") = py::none());
  pyx::DefFast(
      cls, "_ProcessInternalMsg", [](P& p, O msg, O cb) { return p.ExecuteApiFunc_(T::eRFTProcessInternalMsg, msg, cb); },
      py::arg("msg_"), py::arg("callback_") = py::none());
  // Python rewrites `__isInvalid` inside class _AppJobPacer to this spelling, so Python code in a
  // class body of that name finds it as `self.__isInvalid`.
  cls.def_property_readonly("_AppJobPacer__isInvalid", [](const P& p) { return p.isInvalid_(); })
      .def("_CleanUp", PYX_OWN(P, _CleanUp));
  // The class's own mandatory callback names: none.
  cls.attr("_AppJobPacer__mcamn"_n) = py::none();
  pyx::DefStatic(cls, "_GetMCApiMNL", [] { return P::_GetMCApiMNL(); });
  // The dispatcher, for any tag: one that is no callback tag is served as "other".
  cls.def(
      "_AppJobPacer__ExecuteApiFunc",
      [](P& p, O apiFID_, O msg_, O callback_) {
        try {
          return p.ExecuteApiFunc_(apiFID_.cast<T>(), msg_, callback_);
        } catch (const py::cast_error&) {
          return p.ExecuteApiFunc_(T::eNone, msg_, callback_);
        }
      },
      py::arg("apiFID_"), py::arg("msg_") = py::none(), py::arg("callback_") = py::none());
  cls.def("_AppJobPacer__HelperA", [](P& p, O utsk_) { return p.HelperA(utsk_); }, py::arg("utsk_"))
      .def("_AppJobPacer__HelperB", [](O self, O uta_) { return self.cast<P&>().HelperB(self, uta_); }, py::arg("uta_"));
  // The construction marker and the switches, as held.
  using Get = std::optional<bool> (P::*)() const;
  const std::pair<const char*, Get> slots[] = {{"_AppJobPacer__mm", &P::mm},     {"_AppJobPacer__bR", &P::bR},
                                              {"_AppJobPacer__bS", &P::bS},     {"_AppJobPacer__bT", &P::bT},
                                              {"_AppJobPacer__bPXM", &P::bPXM}, {"_AppJobPacer__bPIM", &P::bPIM}};
  for (const auto& [name, get] : slots) {
    // The init-capture copies the member pointer: the loop variable is gone when the property is
    // read, and C++17 lets no lambda capture a structured binding directly.
    cls.def_property_readonly(name, [get = get](const P& p) -> O {
      std::optional<bool> v = (p.*get)();
      // Tests whether a value is held, not the value itself: a switch held as false gives False,
      // and None is left for a runnable that is not constructed or is cleaned up.
      return v ? O(py::bool_(*v)) : O(py::none());
    });
  }
}
