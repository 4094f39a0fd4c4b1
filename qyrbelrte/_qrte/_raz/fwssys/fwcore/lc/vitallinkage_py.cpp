/*
 * Exposes the configuration record and the dependency manager to Python as the module
 * `vitallinkage`. The record is complete after its constructor, while the manager is built in two
 * phases, as `Construct` needs the finished Python object. The fields are offered read-only
 * through small getters made from a field number.
 */
#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitallinkage.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

PYBIND11_MODULE(vitallinkage, m) {
  // Loaded first, because `py::class_` needs the base `_ProtAbsSlotsObject` registered before a
  // derived class names it.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwcore.lc.runvitality",
                      "fwssys.fwcore.lc.vitalterms"});

  using C = _FwConfig;
  py::class_<C, _ProtAbsSlotsObject, std::shared_ptr<C>> cfg(m, "_FwConfig");
  cfg.attr("_FwConfig__CFG_DIR_REL_PATH"_n) = py::none();
  cfg.def(py::init([](O p, O su, O so) { return std::make_shared<C>(_OwnerPass::FromPy(p), su, so); }),
          py::arg("ppass_"), py::arg("suPolicy_"), py::arg("fwSOpt_"))
      .def("_ToString", [](C& c) { return pyx::TextOrNone(c._ToStringOpt()); })
      .def("ToString", [](C& c) { return pyx::TextOrNone(c._ToStringOpt()); });
  const auto cf = [](C::Field i) { return [i](const C& c) { return c.Get(i); }; };
  pyx::DefReadOnly(cfg, "isValid", &C::isValid, "fwCoreDirPath", cf(C::kCdp), "fwStartOptions", cf(C::kSo),
                   "coreBootSettings", cf(C::kSuc), "__so", cf(C::kSo), "__cdp", cf(C::kCdp), "__suc", cf(C::kSuc));

  using D = _LcDepManager;
  py::class_<D, _ProtAbsSlotsObject, std::shared_ptr<D>> dm(m, "_LcDepManager");
  dm.attr("_LcDepManager__sgltn"_n) = py::none();
  // Takes the pass alone and ignores the other arguments; they are in the signature since the same
  // call hands them to `Construct` below.
  dm.def(py::init([](O p, O, O, O) { return std::make_shared<D>(_OwnerPass::FromPy(p)); }), py::arg("ppass_"),
         py::arg("suPolicy_"), py::arg("vitalSentry_"), py::arg("startOptions_"));
  pyx::DefInit<pyx::EInitArgs::eAll>(
      dm, [](O self, O, O su, O g, O so) { self.cast<D&>().Construct(self, su, g, so); }, py::arg("ppass_"),
      py::arg("suPolicy_"), py::arg("vitalSentry_"), py::arg("startOptions_"));
  // The flags come in as plain objects and count by Python truth, so 1 works like True.
  dm.def("UpdateLcScope",
         [](D& d, O t, O r, O f) { return d.UpdateLcScope(t, pyx::Truth(r), pyx::Truth(f)); }, py::arg("tgtScope_"),
         py::arg("bForceReinject_") = false, py::arg("bFinalize_") = false)
      .def("_ToString", [](D& d) { return pyx::TextOrNone(d._ToStringOpt()); })
      .def("ToString", [](D& d) { return pyx::TextOrNone(d._ToStringOpt()); });
  const auto df = [](D::Field i) { return [i](const D& d) { return d.Get(i); }; };
  pyx::DefReadOnly(dm, "lcScope", df(D::kS), "fwConfig", df(D::kC), "subsystemConfigSupervisor", df(D::kSc),
                   "__isInvalid", &D::__isInvalid);
  // Goes by index, so `kFieldNames` must keep the order of the `Field` enum.
  for (size_t i = 0; i < D::kFieldCount; ++i) pyx::DefReadOnly(dm, D::kFieldNames[i], df(static_cast<D::Field>(i)));
}
