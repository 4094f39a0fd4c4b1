#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobplan.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

PYBIND11_MODULE(corejobplan, m) {
  using P = _CoreJobProfile;
  using PyP = PyAbsFwProfileT<P>;
  using namespace shortnames;
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault",
                      "fwssys.fwcore.base.generaltools", "fwssys.fwcore.ipc.fws.basestepper",
                      "fwssys.fwmsg.msg.corefifo"});

  // The timer subsystem is never enabled: the two timer types stand for the root type.
  py::object root = py::module_::import("builtins").attr("object"_n);
  m.attr("_CoreTicker"_n) = root;
  m.attr("_CoreTickerProfile"_n) = root;

  // Key constants: (Python name, fixed key, text identifier holding the same text).
  const std::tuple<const char*, const char*, std::optional<K>> keys[] = {
      {"_ATTR_KEY_ARGS", P::_ATTR_KEY_ARGS, std::nullopt},
      {"_ATTR_KEY_KWARGS", P::_ATTR_KEY_KWARGS, std::nullopt},
      {"_CoreJobProfile__ATTR_KEY_TASK_ID", P::_ATTR_KEY_TASK_ID, std::nullopt},
      {"_ATTR_KEY_TASK_NAME", P::_ATTR_KEY_TASK_NAME, std::nullopt},
      {"_ATTR_KEY_TASK_RIGHTS", P::_ATTR_KEY_TASK_RIGHTS, std::nullopt},
      {"_ATTR_KEY_ENCLOSED_PYTHREAD", P::_ATTR_KEY_ENCLOSED_PYTHREAD, std::nullopt},
      {"_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD", P::_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD, std::nullopt},
      {"_ATTR_KEY_TIMER", P::_ATTR_KEY_TIMER, K::eFwTP_AN_ATTR_KEY_TIMER},
      {"_ATTR_KEY_RUNNABLE", P::_ATTR_KEY_RUNNABLE, K::eFwTP_AN_ATTR_KEY_RUNNABLE},
      {"_CoreJobProfile__ATTR_KEY_EXT_QUEUE", P::_ATTR_KEY_EXT_QUEUE, K::eFwTP_AN_ATTR_KEY_EXT_QUEUE},
      {"_CoreJobProfile__ATTR_KEY_INT_QUEUE", P::_ATTR_KEY_INT_QUEUE, K::eFwTP_AN_ATTR_KEY_INT_QUEUE},
      {"_ATTR_KEY_TIMER_PROFILE", P::_ATTR_KEY_TIMER_PROFILE, K::eFwTP_AN_ATTR_KEY_TIMER_PROFILE},
      {"_ATTR_KEY_RESOURCES_MASK", P::_ATTR_KEY_RESOURCES_MASK, K::eFwTP_AN_ATTR_KEY_RESOURCES_MASK},
      {"_ATTR_KEY_EXTERNAL_QUEUE_SIZE", P::_ATTR_KEY_EXTERNAL_QUEUE_SIZE, K::eFwTP_AN_ATTR_KEY_EXTERNAL_QUEUE_SIZE},
      {"_ATTR_KEY_DELAYED_START_TIME_SPAN", P::_ATTR_KEY_DELAYED_START_TIME_SPAN,
       K::eFwTP_AN_ATTR_KEY_DELAYED_START_TIME_SPAN},
      {"_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE", P::_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE,
       K::eFwTP_AN_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE},
      {"_CoreJobProfile__ATTR_KEY_TIMER_RESOURCE", P::_ATTR_KEY_TIMER_RESOURCE, K::eFwTP_AN_ATTR_KEY_TIMER_RESOURCE},
  };

  py::class_<P, _AbsFwProfile, PyP, std::shared_ptr<P>> cls(m, "_CoreJobProfile");
  for (const auto& [name, key, id] : keys) {
    if (id) _CoreWordingVault::CheckFixedText(*id, key);
    cls.attr(name) = py::str(key);
  }

  cls.def(py::init([] { return new P(); }, [] { return new PyP(); }))
      .def_property_readonly("isEnclosingPyThread", &P::isEnclosingPyThread)
      .def_property_readonly("isEnclosingStartupThread", &P::isEnclosingStartupThread)
      .def_property_readonly("isAutoStartEnclHThrdEnabled", &P::isAutoStartEnclHThrdEnabled)
      .def_property_readonly("isExternalQueueEnabled", &P::isExternalQueueEnabled)
      .def_property_readonly("isInternalQueueEnabled", &P::isInternalQueueEnabled)
      .def_property_readonly("isExternalQueueOnSizeBlocking", &P::isExternalQueueOnSizeBlocking)
      .def_property_readonly("dtaskUID", &P::dtaskUID)
      .def_property_readonly("dtaskName", &P::dtaskName)
      .def_property_readonly("taskRightsMask", &P::taskRightsMask)
      .def_property_readonly("runnable", &P::runnable)
      .def_property_readonly("resourcesMask", &P::resourcesMask)
      .def_property_readonly("delayedStartTimeSpanMS", &P::delayedStartTimeSpanMS)
      .def_property_readonly("enclosedPyThread", &P::enclosedPyThread)
      .def_property_readonly("args", &P::args)
      .def_property_readonly("kwargs", &P::kwargs)
      .def_property_readonly("timerResource", &P::timerResource)
      .def_property_readonly("timerProfile", &P::timerProfile)
      .def_property_readonly("internalQueue", &P::internalQueue)
      .def_property_readonly("externalQueue", &P::externalQueue)
      .def_property_readonly("externalQueueSize", &P::externalQueueSize)
      .def("Freeze", [](P& self, O id, O name) { return self.P::Freeze(id, name); }, py::arg("tskID_") = 0,
           py::arg("tskName_") = py::none())
      .def("SetRunnable", [](P& self, O r, O n, O t, O d) { return self.SetRunnable(r, n, t, d); }, py::arg("rbl_"),
           py::arg("taskName_") = py::none(), py::arg("trMask_") = py::none(), py::arg("delayedStartMS_") = py::none())
      .def("SetEnclosedPyThread",
           [](P& self, O th, O r, O n, O t, O a) { return self.SetEnclosedPyThread(th, r, n, t, a); },
           py::arg("enclHThrd_"), py::arg("rbl_"), py::arg("taskName_") = py::none(), py::arg("trMask_") = py::none(),
           py::arg("bASEnclHThrd_") = py::none())
      .def("SetResources", [](P& self, O r, O t) { return self.SetResources(r, t); }, py::arg("rmask_") = py::none(),
           py::arg("timerResource_") = py::none())
      .def("SetArgs", [](P& self, O a) { return self.SetArgs(a); }, py::arg("args_"))
      .def("SetKwargs", [](P& self, O k) { return self.SetKwargs(k); }, py::arg("kwargs_"))
      .def_property_readonly("_isDrivingXTaskTaskProfile", &P::DrivingXTask)
      .def("_CoreJobProfile__ValidateRunnable",
           [](P& self, O r, O d, O th) { return self._ValidateRunnable(r, d, th); }, py::arg("rbl_"),
           py::arg("delayedStartMS_") = py::none(), py::arg("enclHThrd_") = py::none())
      .def("_CoreJobProfile__SetResources", [](P& self, O r, O m, O t) { return self._SetResources(r, m, t); },
           py::arg("rbl_"), py::arg("rmask_") = py::none(), py::arg("timerResource_") = py::none())
      .def("_Validate", [](P& self, O d) { self.P::_Validate(d); }, py::arg("dictAttrs_"));

  // The constructor: the C++ part is made first, then the attributes are gathered,
  // checked and validated with the object complete, so that a Python subclass's own
  // `_Validate` is the one that runs. A second run on a built profile does nothing.
  pyx::DefInit(
      cls,
      [](O self, O rbl_, O taskName_, O rmask_, O delayedStartMS_, O enclHThrd_, O bASEnclHThrd_, O args_, O kwargs_,
         O tpAttrs_) {
        self.cast<P&>().Construct(self, rbl_, taskName_, rmask_, delayedStartMS_, enclHThrd_, bASEnclHThrd_, args_,
                                  kwargs_, tpAttrs_);
      },
      py::arg("rbl_") = py::none(),
      py::arg("taskName_") = py::none(), py::arg("rmask_") = py::none(), py::arg("delayedStartMS_") = py::none(),
      py::arg("enclHThrd_") = py::none(), py::arg("bASEnclHThrd_") = py::none(), py::arg("args_") = py::none(),
      py::arg("kwargs_") = py::none(), py::arg("tpAttrs_") = py::none());
}
