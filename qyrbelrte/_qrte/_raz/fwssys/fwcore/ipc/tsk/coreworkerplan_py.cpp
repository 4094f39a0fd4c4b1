/*
 * Makes the thread profile available to Python as the module coreworkerplan. Loading it imports
 * the modules it depends on, creates the class with its key constants, binds the queries and
 * handlers, and then installs a constructor that passes its arguments to Construct(). The order
 * matters: the handlers must be bound before _KeepOwnHandlers() collects them for the C++ handler
 * walk.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworkerplan.hpp"

#include <optional>
#include <tuple>

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

PYBIND11_MODULE(coreworkerplan, m) {
  using P = _CoreWorkerProfile;
  using PyP = PyAbsFwProfileT<P>;
  using namespace shortnames;
  // Must run before the class is created: pybind11 refuses a class whose C++ base has not been
  // registered yet, and the load would fail.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwcore.types.sharedkindsplus",
                      "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault", "fwssys.fwcore.base.generaltools",
                      "fwssys.fwcore.base.coreinvocable", "fwssys.fwcore.ipc.tsk.jobkit"});

  // Key constants: (Python name, fixed key, text identifier holding the same text).
  const std::tuple<const char*, const char*, std::optional<K>> keys[] = {
      {"_ATTR_KEY_XTASK_CONN", P::_ATTR_KEY_XTASK_CONN, K::eThrdP_AN_ATTR_KEY_RUZAR_CONN},
      {"_ATTR_KEY_THREAD_TARGET", P::_ATTR_KEY_THREAD_TARGET, K::eThrdP_AN_ATTR_KEY_THREAD_TARGET},
      {"_ATTR_KEY_ARGS", P::_ATTR_KEY_ARGS, std::nullopt},
      {"_ATTR_KEY_KWARGS", P::_ATTR_KEY_KWARGS, std::nullopt},
      {"_CoreWorkerProfile__ATTR_KEY_TASK_ID", P::_ATTR_KEY_TASK_ID, std::nullopt},
      {"_ATTR_KEY_TASK_NAME", P::_ATTR_KEY_TASK_NAME, std::nullopt},
      {"_ATTR_KEY_TASK_RIGHTS", P::_ATTR_KEY_TASK_RIGHTS, std::nullopt},
      {"_ATTR_KEY_ENCLOSED_PYTHREAD", P::_ATTR_KEY_ENCLOSED_PYTHREAD, std::nullopt},
      {"_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD", P::_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD, std::nullopt},
  };

  // The trampoline PyP lets virtual calls from C++ reach methods overridden in Python. The
  // shared_ptr holder matches Create(), whose profile is shared between its C++ caller and the
  // Python object.
  py::class_<P, _AbsFwProfile, PyP, std::shared_ptr<P>> cls(m, "_CoreWorkerProfile");
  for (const auto& [name, key, id] : keys) {
    // Keys without a text identifier are skipped; only those with one have a second text to be
    // held against.
    if (id) _CoreWordingVault::CheckFixedText(*id, key);
    // Attributes set from C++ get no name mangling, so the task id's key is spelled out in the
    // form that Python gives to a private `__ATTR_KEY_TASK_ID` of this class.
    cls.attr(name) = py::str(key);
  }

  auto none = py::none();
  // pybind11 uses the first factory for the class itself and the second for Python subclasses.
  // ConstructConn() relies on this difference in type to leave subclasses to the general way. Both
  // only make a profile with status eNone.
  cls.def(py::init([] { return new P(); }, [] { return new PyP(); }))
      .def_property_readonly("isEnclosingPyThread", &P::isEnclosingPyThread)
      .def_property_readonly("isEnclosingStartupThread", &P::isEnclosingStartupThread)
      .def_property_readonly("isAutoStartEnclHThrdEnabled", &P::isAutoStartEnclHThrdEnabled)
      .def_property_readonly("dtaskUID", &P::dtaskUID)
      .def_property_readonly("dtaskName", &P::dtaskName)
      .def_property_readonly("taskRightsMask", &P::taskRightsMask)
      .def_property_readonly("threadTarget", &P::threadTarget)
      .def_property_readonly("utConn", &P::utConn)
      .def_property_readonly("enclosedPyThread", &P::enclosedPyThread)
      .def_property_readonly("args", &P::args)
      .def_property_readonly("kwargs", &P::kwargs)
      .def("Freeze", [](P& self, O id, O name) { return self.P::Freeze(id, name); }, py::arg("thrdID_") = 0,
           py::arg("thrdName_") = none);
  // The names of the five handlers must match kOwnHandlerNames and the handler table. Parameters
  // left out arrive as none, which the handlers take as not given. `_Validate` is bound further
  // down with the qualified call P::_Validate, so that a Python override calling its parent's
  // method does not end up in itself again.
  pyx::DefFast(cls, "SetXTaskConn", [](P& self, O c, O n, O t) { return self.SetXTaskConn(c, n, t); },
               py::arg("ruzarConn_"), py::arg("taskName_") = none, py::arg("trMask_") = none)
      .def("SetThreadTarget", [](P& self, O c, O n, O t) { return self.SetThreadTarget(c, n, t); },
           py::arg("thrdTgtCIF_"), py::arg("taskName_") = none, py::arg("trMask_") = none)
      .def("SetEnclosedPyThread",
           [](P& self, O th, O c, O n, O t, O a) { return self.SetEnclosedPyThread(th, c, n, t, a); },
           py::arg("enclHThrd_"), py::arg("ruzarConn_") = none, py::arg("taskName_") = none,
           py::arg("trMask_") = none, py::arg("bASEnclHThrd_") = none)
      .def("SetArgs", [](P& self, O a) { return self.SetArgs(a); }, py::arg("args_"))
      .def("SetKwargs", [](P& self, O k) { return self.SetKwargs(k); }, py::arg("kwargs_"))
      .def_property_readonly("_isDrivingXTaskTaskProfile",
                             PYX_OWN(P, _isDrivingXTaskTaskProfile))
      .def("_ToString", PYX_OWN(P, _ToString))
      .def("_CleanUp", PYX_OWN(P, _CleanUp))
      .def("_Validate", [](P& self, O d) { self.P::_Validate(d); }, py::arg("dictAttrs_"))
      .def_static("_CoreWorkerProfile__ValidateRUzarConn", [](O t, O c) { return P::_ValidateRUzarConn(t, c); },
                  py::arg("enclHThrd_") = none, py::arg("utConn_") = none);

  // The constructor: the C++ part is made first, then the attributes are gathered,
  // checked and validated with the object complete, so that a Python subclass's own
  // `_Validate` is the one that runs. A second run on a built profile does nothing.
  pyx::DefInit(
      cls,
      [](O self, O ruzarConn_, O taskName_, O enclHThrd_, O bASEnclHThrd_, O thrdTgtCIF_, O args_, O kwargs_,
         O tpAttrs_) {
        // `rights_` is not passed, so Construct() sees a null handle and takes the rights from
        // `tpAttrs_` alone. `self` goes along because the C++ object does not know its Python
        // object.
        self.cast<P&>().Construct(self, ruzarConn_, taskName_, enclHThrd_, bASEnclHThrd_, thrdTgtCIF_, args_,
                                  kwargs_, tpAttrs_);
      },
      py::arg("ruzarConn_") = none,
      py::arg("taskName_") = none, py::arg("enclHThrd_") = none, py::arg("bASEnclHThrd_") = none,
      py::arg("thrdTgtCIF_") = none, py::arg("args_") = none, py::arg("kwargs_") = none,
      py::arg("tpAttrs_") = none);
  // Has to follow the definitions above: it reads the five handlers as attributes of the class,
  // and a missing one would raise and stop the module's load. Replacing a handler on the class
  // afterwards would make its address differ from the kept one, and the walk would then call it
  // through Python.
  P::_KeepOwnHandlers(cls);
  // The getters of member functions take the runtime's call path.
  pyx::FastGetters(cls, &P::isEnclosingPyThread, &P::isEnclosingStartupThread,
                   &P::isAutoStartEnclHThrdEnabled, &P::dtaskUID, &P::dtaskName, &P::taskRightsMask,
                   &P::threadTarget, &P::utConn, &P::enclosedPyThread, &P::args, &P::kwargs);
}
