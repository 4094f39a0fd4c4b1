/*
 * Builds the Python module `vitalbrokerterms`: two enumeration classes made from the C++ member
 * lists, and bindings for the two view classes. The enumerations get their Python base classes
 * from the shared kinds module, so that module is fetched first. The flag properties read the
 * integer of the Python member and give it to the `lcopmode` conversions or to the name builder
 * below, while the mask functions pass Python objects on to `_EBitMask`. The views are bound with
 * shared ownership and forward to their C++ methods.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokerterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;
using namespace shortnames;

// The compact name of a mode mask: each flag's name without its prefix "ebf", joined by
// "|" in value order ("Idle" for the empty mask); bits that no flag names as a number.
std::string CompactOpModeName(int32_t value_) {
  // The empty mask needs its own answer: no flag matches it and no bit is left over, so the code
  // below would return an empty text.
  if (value_ == 0) return "Idle";
  // The order of this table is the order of the names in the text. A flag added to the enumeration
  // needs a row here too, or its bit is printed as a number.
  static constexpr std::pair<int32_t, const char*> kFlags[] = {
      {static_cast<int32_t>(_ELcOpModeBitFlag::ebfLcNormal), "LcNormal"},
      {static_cast<int32_t>(_ELcOpModeBitFlag::ebfLcPreShutdown), "LcPreShutdown"},
      {static_cast<int32_t>(_ELcOpModeBitFlag::ebfLcShutdown), "LcShutdown"},
  };
  std::string out;
  // `rest` starts as the whole mask and loses each bit that gets a name. For LcNormal and
  // LcShutdown together the loop yields "LcNormal|LcShutdown" and leaves 0, so no number follows.
  int32_t rest = value_;
  for (const auto& [bit, name] : kFlags) {
    if ((value_ & bit) == 0) continue;
    if (!out.empty()) out += '|';
    out += name;
    rest &= ~bit;
  }
  // Leftover bits are printed as one decimal sum, not bit by bit: two unnamed bits worth 1024 and
  // 2048 would give "3072". The bar is added only after a name, so a mask without any named flag
  // is the bare number.
  if (rest != 0) out += (out.empty() ? "" : "|") + std::to_string(rest);
  return out;
}

}  // namespace

PYBIND11_MODULE(vitalbrokerterms, m) {
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  // These imports run ahead of the class bindings: pybind11 raises an error when a class names a
  // C++ base, here `_AbsSlotsObject`, that is not registered yet.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwcore.ipc.tsk.jobkit",
                      "fwssys.fwcore.lc.vitalterms"});
  const std::string modName = m.attr("__name__").cast<std::string>();

  using R = _ELcSDRequest;
  py::object requests = pyx::MakeListedEnum<_ELcSDRequest_Members>(
      sk.attr("_FwEnum"), "_ELcSDRequest", modName);
  // Members of a plain enumeration are no integers: the predicates read the member's value.
  for (const auto& [name, pred] : {std::pair{"isFailureHandling", &lcsdr::IsFailureHandling},
                                   std::pair{"isPreShutdown", &lcsdr::IsPreShutdown},
                                   std::pair{"isShutdown", &lcsdr::IsShutdown}}) {
    // The init-capture copies the function pointer, because the loop's bindings are gone by the
    // time Python reads the property. An object that yields no member of the C++ enumeration
    // answers false instead of raising.
    pyx::DefProperty(requests, name, [pred = pred](py::handle self) {
      std::optional<R> r = pyx::EnumMemberOf<R>(self);
      return r && pred(*r);
    });
  }
  m.attr("_ELcSDRequest") = requests;

  using F = _ELcOpModeBitFlag;
  py::object flags = pyx::MakeListedEnum<_ELcOpModeBitFlag_Members>(sk.attr("_FwIntFlag"), "_ELcOpModeBitFlag", modName);
  // Reads the number and not a named member, so that combined masks, which match no single C++
  // enumerator, can be handled too.
  auto valueOf = [](py::handle v) { return static_cast<int32_t>(pyx::EnumValueClamped(v)); };
  pyx::DefProperty(flags, "_toLcOperationModeID",
                   [valueOf](py::handle self) { return lcopmode::ToLcOperationModeID(valueOf(self)); });
  // The conversion may have no result; Python then sees None, otherwise the Python member of
  // `_ELcSDRequest`.
  pyx::DefProperty(flags, "_toLcShutdownRequest", [valueOf](py::handle self) -> O {
    std::optional<R> r = lcopmode::ToLcShutdownRequest(valueOf(self));
    return r ? pyx::EnumObject(*r) : py::none();
  });
  pyx::DefProperty(flags, "compactName", [valueOf](py::handle self) { return CompactOpModeName(valueOf(self)); });
  // The default is the empty mask with the value 0, a neutral start for adding flags.
  pyx::DefStatic(flags, "DefaultMask", [] { return F::ebfIdle; });
  for (const auto& [opName, flag] : {std::pair{"IsNormal", F::ebfLcNormal}, std::pair{"IsPreShutdown", F::ebfLcPreShutdown},
                                     std::pair{"IsShutdown", F::ebfLcShutdown}}) {
    // One body serves all three tests; only the captured flag differs. It is turned into its
    // Python member at each call, since `_EBitMask` is given Python objects on both sides.
    pyx::DefStatic(flags, opName, [flag = flag](O mask_) {
      return _EBitMask::IsEnumBitFlagSet(mask_, pyx::EnumObject(flag));
    }, py::arg("eOmBitMask_"));
  }
  pyx::DefStatic(flags, "IsBitFlagSet", [](O mask_, O flag_) { return _EBitMask::IsEnumBitFlagSet(mask_, flag_); },
                 py::arg("eOmBitMask_"), py::arg("eOmBitFlag_"));
  // Adding and removing give the new mask as the return value, so a caller has to keep that
  // result.
  pyx::DefStatic(flags, "AddBitFlag", [](O mask_, O flag_) { return _EBitMask::AddEnumBitFlag(mask_, flag_); },
                 py::arg("eOmBitMask_"), py::arg("eOmBitFlag_"));
  pyx::DefStatic(flags, "RemoveBitFlag", [](O mask_, O flag_) { return _EBitMask::RemoveEnumBitFlag(mask_, flag_); },
                 py::arg("eOmBitMask_"), py::arg("eOmBitFlag_"));
  m.attr("_ELcOpModeBitFlag") = flags;

  using T = _TaskInfo;
  // The two `_TaskInfo__` names are what Python makes of `__t` and `__m` inside the class, so code
  // that uses the private spelling finds the stored fields. `_TaskInfo__m` shows the mutex as
  // held, whereas `_errorImpactSyncMutex` depends on the view being valid.
  py::class_<T, _AbsSlotsObject, std::shared_ptr<T>>(m, "_TaskInfo")
      .def(py::init([](O taskInst_, O mm_) { return std::make_shared<T>(taskInst_, mm_); }), py::arg("taskInst_"),
           py::arg("mm_"))
      .def_property_readonly("_isInvalid", &T::_isInvalid)
      .def_property_readonly("_taskInst", &T::_taskInst)
      .def_property_readonly("isInLcCeaseMode", &T::isInLcCeaseMode)
      .def_property_readonly("isCoreHead", &T::isCoreHead)
      .def_property_readonly("isAutoEnclosed", &T::isAutoEnclosed)
      .def_property_readonly("isEnclosingPyThread", &T::isEnclosingPyThread)
      .def_property_readonly("isDrivingXTask", &T::isDrivingXTask)
      .def_property_readonly("dtaskUID", &T::dtaskUID)
      .def_property_readonly("dtaskName", &T::dtaskName)
      .def_property_readonly("taskError", &T::taskError)
      .def_property_readonly("jobEmblem", &T::jobEmblem)
      .def_property_readonly("utConn", &T::utConn)
      .def_property_readonly("xrNumber", &T::xrNumber)
      .def_property_readonly("taskXPhase", &T::taskXPhase)
      .def_property_readonly("_errorImpactSyncMutex", &T::_errorImpactSyncMutex)
      .def_property_readonly("_isResponsive", &T::_isResponsive)
      .def_property_readonly("_TaskInfo__t", &T::_taskInst)
      .def_property_readonly("_TaskInfo__m", &T::_storedMutex)
      .def("_ToString", [](T& self) { return self._ToString(); })
      .def("_CleanUp", [](T& self) { self._CleanUp(); });

  using P = _ProxyInfo;
  // Construction goes through `Make`, so Python applies the same rules as C++ callers; a pair that
  // fails one still arrives as an object, with empty views. The flag is taken as any Python object
  // and judged by its truth value. `_ToString` answers None here, while the C++ method returns an
  // empty string.
  py::class_<P, _AbsSlotsObject, std::shared_ptr<P>>(m, "_ProxyInfo")
      .def(py::init([](O cur_, O head_, O bIgnore_) { return P::Make(cur_, head_, pyx::Truth(bIgnore_)); }),
           py::arg("curTaskInst_"), py::arg("coreHeadTaskInfo_"), py::arg("bIgnoreCeaseMode_") = true)
      .def_property_readonly("curTaskInfo", &P::curTaskInfo)
      .def_property_readonly("coreHeadInfo", &P::coreHeadInfo)
      .def_property_readonly("_ProxyInfo__ci", &P::curTaskInfo)
      .def_property_readonly("_ProxyInfo__mi", &P::coreHeadInfo)
      .def("_ToString", [](P&) { return py::none(); })
      .def("_CleanUp", [](P& self) { self._CleanUp(); });
}
