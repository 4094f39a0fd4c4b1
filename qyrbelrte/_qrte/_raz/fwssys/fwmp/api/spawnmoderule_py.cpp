#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/api/spawnmoderule.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {

using namespace qyr;
using namespace shortnames;
namespace sm = spawnmoderule;

O MakeIds(const std::string& mod) {
  O pub = py::module_::import("qyrbelrte.api").attr("EProcessStartMethodID"_n);
  pyx::EnumMembers members;
  for (const char* name : {"SystemDefault", "Spawn", "Fork", "ForkServer"}) {
    members.emplace_back(std::string("e") + name, pub.attr(name).attr("value"_n));
  }
  py::dict extra;
  // Lower case: the names are matched against the host's own names of its start methods.
  extra["compactName"] = py::module_::import("builtins")
                             .attr("property"_n)(py::cpp_function([](py::handle self) {
                               return self.attr("_name_"_n)[py::slice(1, PY_SSIZE_T_MAX, 1)].attr("lower"_n)();
                             }));
  O cls = pyx::MakeEnum(py::module_::import("enum").attr("IntEnum"_n), "_EProcessStartMethodID", mod, members,
                        /*unique=*/true, "", extra);
  for (const char* name : {"SystemDefault", "Spawn", "Fork", "ForkServer"}) {
    std::string member = std::string("e") + name;
    pyx::DefProperty(cls, (std::string("is") + name).c_str(),
                     [member](py::handle self) { return pyx::Str(self.attr("_name_"_n)) == member; });
  }
  return cls;
}

}  // namespace

PYBIND11_MODULE(spawnmoderule, m) {
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwcore.types.sharedkindsplus",
                      "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault"});
  const std::string mod = m.attr("__name__"_n).cast<std::string>();
  O ids = MakeIds(mod);
  m.attr("_EProcessStartMethodID"_n) = ids;

  // The class-level state, in its declared order; nothing resets it.
  py::dict ns;
  ns["__slots__"] = py::tuple();
  py::list known;
  for (py::handle id : ids) known.append(id.attr("compactName"_n));
  ns["_SpawnModeRule__KNOWN_START_METHODS_NAME_LIST"] = known;
  ns["_SpawnModeRule__bGETTER_RETURNS_NONE_IF_SM_NOT_FIXED"] = true;
  for (const char* unset : {"_SpawnModeRule__INIT_SM_ID", "_SpawnModeRule__curSmID", "_SpawnModeRule__prvSmID",
                            "_SpawnModeRule__fixedSmID"})
    ns[unset] = py::none();
  ns["_SpawnModeRule__bFatalError"] = false;
  ns["_SpawnModeRule__bSmChangeDetected"] = false;
  O cls = pyx::MakeClass("_SpawnModeRule", py::make_tuple(py::module_::import("builtins").attr("object"_n)), mod, ns);
  pyx::DefStatic(cls, "_GetSystemDefaultStartMethodID", &sm::_GetSystemDefaultStartMethodID);
  pyx::DefStatic(cls, "_GetDefinedStartMethdsNameList", &sm::_GetDefinedStartMethdsNameList);
  pyx::DefStatic(cls, "_MapStartMethodToID", [](O n) { return sm::_MapStartMethodToID(n); }, py::arg("smName_"));
  pyx::DefStatic(cls, "_GetCurrentStartMethodID", &sm::_GetCurrentStartMethodID);
  pyx::DefStatic(cls, "_IsCurrentStartMethod", [](O id) { return sm::_IsCurrentStartMethod(id); }, py::arg("smID_"));
  pyx::DefStatic(cls, "_IsStartMethodChanged", [](O b) { return sm::_IsStartMethodChanged(pyx::Truth(b)); },
                 py::arg("bFaultJournalOnChange_") = true);
  pyx::DefStatic(cls, "_ToString", &sm::_ToString);
  pyx::DefStatic(cls, "_SpawnModeRule__FetchCurrentStartMethodID", &sm::FetchCurrentStartMethodID);
  pyx::DefStatic(cls, "_SpawnModeRule__IsEncounteredFatalError", &sm::IsEncounteredFatalError);
  m.attr("_SpawnModeRule"_n) = cls;
}
