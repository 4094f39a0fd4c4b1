#include "qyrbelrte/_qrteg/_rfwg/gatejobs.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(gatejobs, m) {
  // What the module binds, in order: the front end's API, the task interfaces, the logging
  // interface, the runtime configuration, the task agent and the configuration extension.
  py::module_ api = py::module_::import("qyrbelrte.api");
  for (const char* name : {"CompoundTUID", "EExecutionCmdID", "override", "EXmsgPredefinedID", "IMessage", "ITaskError",
                           "IPayload", "ITask"})
    m.attr(name) = api.attr(name);
  const char* raz = "qyrbelrte._qrte._raz.fwssys.";
  auto bind = [&](const char* module, const char* name) {
    m.attr(name) = py::module_::import((std::string(raz) + module).c_str()).attr(name);
  };
  bind("assys.ifs.jobweaveface", "_IXTask");
  bind("assys.ifs.jobweaveface", "_ITaskConfig");
  m.attr("journalface"_n) = pyx::RuntimeModule("fwssys.fwcore.logging.journalface");
  bind("fwmt.api.jobsettingscore", "_JobSettingsCore");
  bind("fwmt.api.appjobenvoy", "_AppJobEnvoy");
  bind("fwmt.jobsettingsaddon", "_JobSettingsAddon");

  m.attr("_XTaskConfig"_n) = gatejobs::MakeXTaskConfigClass(m);
  py::object xtask = gatejobs::MakeXTaskClass(m);
  m.attr("_XTask"_n) = xtask;
  m.attr("_XMainTask"_n) = gatejobs::MakeXMainTaskClass(m, xtask);
}
