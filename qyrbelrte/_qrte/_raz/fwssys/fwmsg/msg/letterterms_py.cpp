/*
 * Makes the message vocabulary available to Python as the module `letterterms`. The module's entry
 * point first imports the runtime modules it relies on, then adds the enumeration classes, the id
 * checks and the cluster class. The enumerations and the id checks are ordinary Python classes put
 * together at run time, while the cluster is a pybind11 class around the C++ object.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;

// Gives each enumerator a plain function of its own, whose address fits the same table as
// `IsBroadcastPeer`; a capturing lambda has no such address.
template <class E, E V>
bool Is(E e) {
  return e == V;
}

void BindEnums(py::module_& m, const std::string& mod) {
  using T = _EMessageType;
  using C = _EMessageChannel;
  using Cl = _EMessageCluster;
  using L = _EMessageLabel;
  using P = _EMessagePeer;
  py::object fwIntEnum =
      pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds").attr("_FwIntEnum");
  // Each pair holds a Python name and the C++ test behind it. The members come from the `_Members`
  // list of the same enumeration, so a new member needs a pair here only for its test.
  m.attr("_EMessageType") = pyx::MakeListedEnum<_EMessageType_Members>(
      fwIntEnum, "_EMessageType", mod,
      {{"isTDontCare", &Is<T, T::eTDontCare>}, {"isTIntraProcess", &Is<T, T::eTIntraProcess>},
       {"isTIncoming", &Is<T, T::eTIncoming>}, {"isTOutgoing", &Is<T, T::eTOutgoing>}});
  m.attr("_EMessageChannel") = pyx::MakeListedEnum<_EMessageChannel_Members>(
      fwIntEnum, "_EMessageChannel", mod,
      {{"isChDontCare", &Is<C, C::eChDontCare>}, {"isChIntraTask", &Is<C, C::eChIntraTask>},
       {"isChInterTask", &Is<C, C::eChInterTask>}, {"isChInterProcess", &Is<C, C::eChInterProcess>},
       {"isChInterCPU", &Is<C, C::eChInterCPU>}, {"isChNetwork", &Is<C, C::eChNetwork>},
       {"isChCustom", &Is<C, C::eChCustom>}});
  m.attr("_EMessageCluster") = pyx::MakeListedEnum<_EMessageCluster_Members>(
      fwIntEnum, "_EMessageCluster", mod,
      {{"isCDontCare", &Is<Cl, Cl::eCDontCare>}, {"isCFrameworkActivity", &Is<Cl, Cl::eCFrameworkActivity>}});
  m.attr("_EMessageLabel") = pyx::MakeListedEnum<_EMessageLabel_Members>(
      fwIntEnum, "_EMessageLabel", mod,
      {{"isLDontCare", &Is<L, L::eLDontCare>}, {"isLTmrMgrBackLogAddTimer", &Is<L, L::eLTmrMgrBackLogAddTimer>},
       {"isLTmrMgrBackLogRemoveTimer", &Is<L, L::eLTmrMgrBackLogRemoveTimer>}});
  // `isPBroadcast` is the one range test: it holds for -501, -502 and -503, and fails for -500 and
  // -504. The name `isPTimerManager` differs from its member `ePTmrMgr`, so a search for one
  // misses the other.
  m.attr("_EMessagePeer") = pyx::MakeListedEnum<_EMessagePeer_Members>(
      fwIntEnum, "_EMessagePeer", mod,
      {{"isPDontCare", &Is<P, P::ePDontCare>}, {"isPBroadcast", &IsBroadcastPeer},
       {"isPGlobalBroadcast", &Is<P, P::ePGlobalBroadcast>}, {"isPFwBroadcast", &Is<P, P::ePFwBroadcast>},
       {"isPXTaskBroadcast", &Is<P, P::ePXTaskBroadcast>}, {"isPCoreHead", &Is<P, P::ePCoreHead>},
       {"isPTimerManager", &Is<P, P::ePTmrMgr>}});
}

// A plain class with an empty attribute set and five static operations.
void BindIdChecks(py::module_& m, const std::string& mod) {
  using U = _SubsysMsgUtil;
  using namespace shortnames;
  py::dict ns;
  ns["__slots__"] = py::tuple();
  py::object cls = pyx::MakeClass("_SubsysMsgUtil", py::make_tuple(py::module_::import("builtins").attr("object")),
                                  mod, ns);
  // The flags arrive as plain objects, so `pyx::Truth` and not pybind11's own bool conversion
  // decides what they mean.
  pyx::DefStatic(cls, "IsValidClusterID", [](O id, O l) { return U::IsValidClusterID(id, pyx::Truth(l)); },
                 py::arg("anID_"), py::arg("bAllowAsList_") = false);
  pyx::DefStatic(cls, "IsValidLabelID", [](O id, O l, O c) { return U::IsValidLabelID(id, pyx::Truth(l), c); },
                 py::arg("anID_"), py::arg("bAllowAsList_") = false, py::arg("grpIDCalledFor_") = py::none());
  pyx::DefStatic(cls, "IsValidPeerID",
                 [](O id, O l, O s) { return U::IsValidPeerID(id, pyx::Truth(l), pyx::Truth(s)); }, py::arg("anID_"),
                 py::arg("bAllowAsList_") = false, py::arg("bSender_") = false);
  pyx::DefStatic(cls, "IsValidTaskID",
                 [](O id, O s, O t) { return U::IsValidTaskID(id, pyx::Truth(s), pyx::Truth(t)); }, py::arg("anID_"),
                 py::arg("bSender_") = false, py::arg("bDoTypeCheck_") = true);
  pyx::DefStatic(cls, "StringizeID", [](O id) { return U::StringizeID(id); }, py::arg("someID_"));
  m.attr("_SubsysMsgUtil") = cls;
}

void BindCluster(py::module_& m) {
  using M = _MessageCluster;
  using namespace shortnames;
  // pybind11 must already know the base class when this line runs, or the registration raises. The
  // shared pointer holder matches the `make_shared` of the factory below.
  py::class_<M, _AbsSlotsObject, std::shared_ptr<M>> cls(m, "_MessageCluster");
  // A constructor that returns early still yields an object, so Python code has to ask `isValid`.
  // With `lblID_` left at none a valid cluster id is refused too, under VFE_00556. `_ToString` is
  // bound to `ToText`, which lets Python see None for an invalid cluster where the C++ method
  // gives an empty string.
  cls.def(py::init([](O c, O l) { return std::make_shared<M>(c, l); }), py::arg("clrID_"),
          py::arg("lblID_") = py::none())
      .def_property_readonly("isValid", &M::isValid)
      .def_property_readonly("clusterID", &M::clusterID)
      .def_property_readonly("clusterName", &M::clusterName)
      .def_property_readonly("labels", &M::labels)
      .def("IsMember", [](const M& c, O l) { return c.IsMember(l); }, py::arg("lblID_"))
      .def("UpdateCluster", [](M& c, O l) { return c.UpdateCluster(l); }, py::arg("lblID_"))
      .def("_ToString", &M::ToText)
      .def("_CleanUp", PYX_OWN(M, _CleanUp));
  // The names come out as `_MessageCluster__c` and `_MessageCluster__al`, the form into which
  // Python mangles `self.__c` and `self.__al` within a class of that name.
  for (size_t i = 0; i < M::kFieldCount; ++i) {
    // The index is captured by value because the getter outlives the loop.
    cls.def_property_readonly((std::string("_MessageCluster") + M::kFieldNames[i]).c_str(),
                              [i](const M& c) { return i == M::kCluster ? c.clusterID() : c.labels(); });
  }
}

}  // namespace

PYBIND11_MODULE(letterterms, m) {
  // Comes before the binding calls, which look up a runtime base class and register a class
  // derived from `_AbsSlotsObject`.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault",
                      "fwssys.fwcore.logging.plainjournalface"});
  // Read from the module itself, so that the classes made at run time carry the name under which
  // it was really imported.
  const std::string mod = m.attr("__name__").cast<std::string>();
  BindEnums(m, mod);
  BindIdChecks(m, mod);
  BindCluster(m);
}
