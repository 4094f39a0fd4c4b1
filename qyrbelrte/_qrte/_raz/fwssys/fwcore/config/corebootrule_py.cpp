/*
 * Publishes the policy class to Python, together with its flag enum and the class attributes that
 * hold the process-wide mask and target scope. The enum is built at run time on the Python base
 * `_FwIntFlag` and registered for C++ casts, then hung on the class. The two attributes start as
 * none, which the C++ side takes as "not recorded yet".
 */
#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootrule.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(corebootrule, m) {
  using C = _CoreBootRule;
  using F = C::_ESUPFlag;
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  // These imports come before the class is declared because pybind11 needs the base class
  // registered first.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault",
                      "fwssys.fwcore.logging.plainjournalface", "fwssys.fwcore.lc.vitalterms"});
  const std::string mod = m.attr("__name__").cast<std::string>();

  py::class_<C, _ProtAbsSlotsObject, std::shared_ptr<C>> cls(m, "_CoreBootRule");

  // The flag names carry the prefix "ebf"; the compact name drops it.
  py::dict extra;
  // The slice starts at index 3, so "ebfRM" becomes "RM" and "ebfNone" becomes "None".
  extra["compactName"] = py::module_::import("builtins").attr("property")(py::cpp_function(
      [](py::handle self) -> py::object { return self.attr("_name_")[py::slice(3, PY_SSIZE_T_MAX, 1)]; }));
  O flags = pyx::MakeEnum(sk.attr("_FwIntFlag"), "_ESUPFlag", mod,
                          {{"ebfNone", py::int_(static_cast<int>(F::ebfNone))}, {"ebfRM", py::int_(static_cast<int>(F::ebfRM))}},
                          /*unique=*/true, "_CoreBootRule._ESUPFlag", extra);
  pyx::RegisterEnum<F>(flags);
  pyx::DefStatic(flags, "_IsRMSet", [](O mask) { return C::_IsRMSet(mask); }, py::arg("eSUPMask_"));
  pyx::DefStatic(flags, "_AddSUPFlag", [](O mask, O flag) { return C::_AddSUPFlag(mask, flag); }, py::arg("eSUPMask_"),
                 py::arg("eSUPFlag_"));
  cls.attr("_ESUPFlag") = flags;
  // Recorded by the first policies of the process, never reset.
  cls.attr("_CoreBootRule__SUP_BM") = py::none();
  cls.attr("_CoreBootRule__SUP_TS") = py::none();
  // The name is spelled as Python mangles a private `__CheckSetDefaultBM` inside the class, so a
  // call written within the class body finds it.
  pyx::DefStatic(cls, "_CoreBootRule__CheckSetDefaultBM", [] { C::_CheckSetDefaultBM(); });

  cls.def(py::init([](O ppass_) { return std::make_shared<C>(_OwnerPass::FromPy(ppass_)); }), py::arg("ppass_"))
      .def("_ToString", &C::_ToStringOpt);
  // Reads a field without the validity check: `__rd` can show a directory while `_qyrbelRootDir`
  // still gives none.
  auto field = [](C::Field f) { return [f](const C& c) { return c.FieldValue(f); }; };
  pyx::DefReadOnly(cls, "isValid", &C::isValid, "__isInvalid", pyx::Not(&C::isValid), "_isReleaseModeEnabled",
                   &C::_isReleaseModeEnabled, "_isDevModeEnabled", &C::_isDevModeEnabled, "_lcTargetScope",
                   &C::_lcTargetScope, "_qyrbelRootDir", &C::_qyrbelRootDir, "__bm", field(C::kBm), "__ts",
                   field(C::kTs), "__rd", field(C::kRd));
}
