#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobsettingsaddon.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;
using A = _JobSettingsAddon;
using namespace shortnames;

py::object MakeExtFlagEnum(const std::string& module) {
  using F = _ETaskPrfExtFlag;
  pyx::EnumMembers members;
  for (const auto& [n, v] : {std::pair{"bfNone", F::bfNone}, std::pair{"bfRcTask", F::bfRcTask},
                             std::pair{"bfUnitTest", F::bfUnitTest}}) {
    members.emplace_back(n, py::int_(static_cast<int32_t>(v)));
  }
  py::object cls = MakeTaskPrfFlagEnum("_ETaskPrfExtFlag", module, "_JobSettingsAddon._ETaskPrfExtFlag", members);
  pyx::RegisterEnum<F>(cls);
  return cls;
}

}  // namespace

PYBIND11_MODULE(jobsettingsaddon, m) {
  const std::string module = m.attr("__name__").cast<std::string>();
  // What the module binds at load, in its order.
  pyx::ReExport(m, {{"enum", "unique"},
                    {"enum", "IntFlag"},
                    {"qyrbelrte.api", "IRCTask"},
                    {"qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface", "_ITaskConfig"},
                    {"qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalface", nullptr},
                    {"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit", "_JobKit"},
                    {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus", "_EBitMask"},
                    {"qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers", "_EFwErrorCode"},
                    {"qyrbelrte._qrte._raz.fwssys.fwmt.api.jobsettingscore", "_JobSettingsCore"},
                    {"qyrbelrte._qrte._raz.fwssys.fwmt.ruzar.appjobterms", "_RUzarMirror"},
                    {"qyrbelrte._qrte._raz.fwtdb.corewordingvault", "_ECoreWordingKey"},
                    {"qyrbelrte._qrte._raz.fwtdb.corewordingvault", "_CoreWordingVault"}});

  py::class_<A, _JobSettingsCore, std::shared_ptr<A>> cls(m, "_JobSettingsAddon", pyx::CollectorVisible<A>());
  cls.attr("_ETaskPrfExtFlag") = MakeExtFlagEnum(module);
  cls.def(py::init([](O x, O b, O r) {
            auto a = std::make_shared<A>();
            a->Construct(x, b, r);
            return a;
          }),
          py::arg("xtCfg_") = py::none(), py::arg("bMainXT_") = false, py::arg("rctInst_") = py::none())
      .def("__str__", [](py::handle self) { return O(self.attr("ToString")()); })
      .def_property_readonly("isRcTask", &A::isRcTask);
  // Beside the facade's marked operations (replaced, not overloaded).
  pyx::DefMethod(cls, "ToString", PYX_OWN(A, ToString));
  pyx::DefMethod(cls, "CloneProfile", PYX_OWN(A, CloneProfile));
  cls.def_property_readonly("_rcTaskInst", [](const A& a) { return a.Get(A::kI); })
      .def_property("_ruzarMirror", [](const A& a) { return a.Get(A::kUtm); }, [](A& a, O v) { a.Set_ruzarMirror(v); })
      .def_property_readonly("_bookedTaskID", [](const A& a) { return a.Get(A::kTid); })
      .def_property_readonly("_bookedTaskIndex", [](const A& a) { return a.Get(A::kIdx); })
      .def("_BookTaskID", &A::_BookTaskID);
  pyx::DefMethod(
      cls, "_AssignProfile", [](O self, O rhs_) { return self.cast<A&>().Assign(rhs_) ? self : O(py::none()); },
      py::arg("rhs_"));
  cls.def("_CleanUp", PYX_OWN(A, _CleanUp));
  // The private fields, as held.
  cls.def_property_readonly("_JobSettingsAddon__xbm", &A::_xbm);
  const std::pair<const char*, A::Field> fields[] = {{"_JobSettingsAddon__utm", A::kUtm},
                                                     {"_JobSettingsAddon__i", A::kI},
                                                     {"_JobSettingsAddon__tid", A::kTid},
                                                     {"_JobSettingsAddon__idx", A::kIdx}};
  for (const auto& [name, f] : fields) cls.def_property_readonly(name, [f = f](const A& a) { return a.Get(f); });
}
