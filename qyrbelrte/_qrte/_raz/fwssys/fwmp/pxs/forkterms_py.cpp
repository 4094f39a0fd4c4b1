/*
 * Exposes the transfer error ids and the runtime seed to Python as an IntEnum and a bound class.
 * Loading the module brings in the wording vault, whose texts the exit-code formatter uses, then
 * replaces the default signal numbers with the platform's, and only then binds the types. The
 * enum's methods are thin wrappers that turn a Python member into its C++ value and leave the work
 * to the forkterms functions.
 */
#include <csignal>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/pxskit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/pxskit_bind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {

using namespace qyr;
using E = _EPxsTXErrorID;
using namespace shortnames;

void BindTransferIds(py::module_& m, const std::string& mod) {
  py::dict extra;
  extra["compactName"] = py::module_::import("builtins")
                             .attr("property"_n)(py::cpp_function([](py::handle self) {
                               return forkterms::CompactName(static_cast<E>(pyx::EnumValueClamped(self)));
                             }));
  const pyx::EnumMembers members = pyx::ListedMembers<_EPxsTXErrorID_Members>();
  O cls = pyx::MakeEnum(py::module_::import("enum").attr("IntEnum"_n), "_EPxsTXErrorID", mod, members,
                        /*unique=*/true, "", extra);
  using Pred = std::pair<const char*, bool (*)(E)>;
  for (auto [name, is] : {Pred{"_isSuccess", pyx::Is<E::eSuccess>}, Pred{"_isDontCare", pyx::Is<E::eDontCare>},
                          Pred{"_isLowLevelTokenError", pyx::Is<E::eLowLevelTokenError>}}) {
    // The function pointer is copied into the lambda, since the property outlives the loop
    // variable.
    pyx::DefProperty(cls, name, [is = is](py::handle s) { return is(static_cast<E>(pyx::EnumValueClamped(s))); });
  }
  // The unnamed first argument is the class itself, which the lookup does not need.
  pyx::DefClassMethod(cls, "_FromInt", [](O, O errID_, O default_) { return forkterms::_FromInt(errID_, default_); },
                      py::arg("cls"), py::arg("errID_"), py::arg("default_"));
  pyx::DefClassMethod(cls, "_FromInt2Str", [](O, O val_) { return forkterms::_FromInt2Str(val_); },
                      py::arg("cls"), py::arg("val_"));
  pyx::RegisterEnum<E>(cls);
  m.attr("_EPxsTXErrorID"_n) = cls;
}

// None stands for an unset value, so Python can tell it from a seed of 0; the flag below likewise
// keeps None apart from False.
O OptionalInt(const std::optional<int64_t>& v) { return v ? O(py::int_(*v)) : O(py::none()); }
O OptionalBool(const std::optional<bool>& v) { return v ? O(py::bool_(*v)) : O(py::none()); }

void BindSeed(py::module_& m) {
  using S = _PxsSeed;
  // The shared_ptr holder matches what the two factory methods and the pickle restore return.
  // Restoring a seed also runs Create, so in a process with no class-wide state it fixes the value
  // to that process's id and the flag to false, and a later CheckCreateMasterSeed no longer gives
  // a master.
  py::class_<S, std::shared_ptr<S>> cls(m, "_PxsSeed");
  cls.def(py::init<>())
      .def("__str__", [](const S&) { return std::string(); })
      .def_property_readonly("seed", &S::seed)
      .def_static("CheckCreateMasterSeed", &S::CheckCreateMasterSeed)
      .def("CloneAndUpdateChild", &S::CloneAndUpdateChild)
      .def_static("_Reset", &S::_Reset)
      .def_property_readonly("_PxsSeed__bM", &S::master)
      .def_property_readonly("_PxsSeed__s", &S::seed)
      .def_property_readonly_static("_PxsSeed__FW_RTE_SEED", [](O) { return OptionalInt(S::ClassSeed()); })
      .def_property_readonly_static("_PxsSeed__bFW_RTE_MASTER", [](O) { return OptionalBool(S::ClassMaster()); });
  // Crosses by its type and its two fields; a restore runs the creation step alone.
  pxs::BindState<S>(cls);
}

}  // namespace

PYBIND11_MODULE(forkterms, m) {
  pyx::ImportRuntime({"fwtdb.corewordingvault"});
  const std::string mod = m.attr("__name__"_n).cast<std::string>();
  // The host's signal module holds the C numbers; its enumerations cost a start for nothing.
  forkterms::SetSignalNumbers(SIGTERM, SIGKILL);
  BindTransferIds(m, mod);
  BindSeed(m);
}
