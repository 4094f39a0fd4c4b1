/*
 * Exposes the dispatch filter and its constructor error codes to Python. Ids cross the boundary as
 * unconverted Python objects, and every query, getter and comparison forwards to the C++ filter.
 * Filters are held by shared pointer, so a factory or `Clone` that yields null gives Python
 * `None`, while calling the class itself returns an object even when the ids were refused. The
 * runtime modules must be imported before the class is bound, because its base class has to be
 * registered by then.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaysieve.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;
using Flt = _DispatchFilter;
using namespace shortnames;

// Turns one error code into a plain function that takes the code alone, the shape in which the
// enum builder below receives its predicates.
template <_EDFCtorErrID V>
bool Is(_EDFCtorErrID e) {
  return e == V;
}

// Adds the error codes as a Python `IntEnum` built from the same member list as the C++ enum, so
// names and numbers cannot drift apart. For `eBadMsgType` (1) both `isError` and `isBadMsgType`
// hold; for `eNone` (0) no predicate does.
void BindCtorErrIDs(py::module_& m, const std::string& mod) {
  using E = _EDFCtorErrID;
  m.attr("_EDFCtorErrID") = pyx::MakeListedEnum<_EDFCtorErrID_Members>(
      py::module_::import("enum").attr("IntEnum"), "_EDFCtorErrID", mod,
      {{"isError", &IsDFCtorError},
       {"isBadMsgType", &Is<E::eBadMsgType>},
       {"isBadMsgChannel", &Is<E::eBadMsgChannel>},
       {"isInvalidParams", &Is<E::eInvalidParams>},
       {"isBadInternalMsgFilter", &Is<E::eBadInternalMsgFilter>},
       {"isBadDefaultDispatchFilter", &Is<E::eBadDefaultDispatchFilter>},
       {"isCodingMismatchBroadcastDispatchFilter", &Is<E::eCodingMismatchBroadcastDispatchFilter>}});
}

void BindFilter(py::module_& m) {
  // The holder type has to match what the factories and `Clone` return, a shared pointer.
  py::class_<Flt, _AbsSlotsObject, std::shared_ptr<Flt>> cls(m, "_DispatchFilter");
  cls.def(py::init([](O t, O ch, O c, O l, O s, O r, O d) {
            // Only the flag is evaluated for truth; the six ids go on untouched, since their
            // Python type matters to the queries.
            return std::make_shared<Flt>(t, ch, c, l, s, r, pyx::Truth(d));
          }),
          py::arg("typeID_"), py::arg("channelID_"), py::arg("clusterID_"), py::arg("labelID_"), py::arg("senderID_"),
          py::arg("receiverID_"), py::arg("bDefaultFilter_") = false);

  // The 21 queries, in their order.
  const std::pair<const char*, bool (Flt::*)() const> flags[] = {
      {"isValid", &Flt::isValid},
      {"isDefaultDispatchFilter", &Flt::isDefaultDispatchFilter},
      {"isDontCareType", &Flt::isDontCareType},
      {"isDontCareChanel", &Flt::isDontCareChanel},
      {"isDontCareCluster", &Flt::isDontCareCluster},
      {"isDontCareLabel", &Flt::isDontCareLabel},
      {"isDontCareSender", &Flt::isDontCareSender},
      {"isDontCareReceiver", &Flt::isDontCareReceiver},
      {"isInternalMessageFilter", &Flt::isInternalMessageFilter},
      {"isExternalMessageFilter", &Flt::isExternalMessageFilter},
      {"isCustomMessageFilter", &Flt::isCustomMessageFilter},
      {"isBroadcastFilter", &Flt::isBroadcastFilter},
      {"isGlobalBroadcastFilter", &Flt::isGlobalBroadcastFilter},
      {"isFwBroadcastFilter", &Flt::isFwBroadcastFilter},
      {"isXTaskBroadcastFilter", &Flt::isXTaskBroadcastFilter}};
  // The member pointer is captured by value: the table is local and gone when Python first reads a
  // property.
  for (const auto& [name, fn] : flags) cls.def_property_readonly(name, [fn = fn](const Flt& f) { return (f.*fn)(); });
  const std::pair<const char*, Flt::Field> getters[] = {{"typeID", Flt::kType},       {"channelID", Flt::kChannel},
                                                      {"clusterID", Flt::kCluster}, {"labelID", Flt::kLabel},
                                                      {"senderID", Flt::kSender},   {"receiverID", Flt::kReceiver}};
  // Hands back the id object itself, so an enumeration member comes out as that member and not as
  // its number.
  for (const auto& [name, i] : getters) cls.def_property_readonly(name, [i = i](const Flt& f) { return f.Get(i); });

  // Both operators answer with a plain boolean and never `NotImplemented`, so Python does not go
  // on to try the other operand's comparison.
  cls.def("__eq__", [](const Flt& f, O other) { return f.Equals(other); }, py::arg("other_"))
      .def("__ne__", [](const Flt& f, O other) { return !f.Equals(other); }, py::arg("other_"))
      .def("__hash__",
           [](const Flt& f) {
             std::optional<int64_t> v = f.HashValue();
             // Without a hash value the filter cannot be a dictionary key or a set member; Python
             // sees a `TypeError`, as for other unhashable objects.
             if (!v) throw py::type_error("an invalid dispatch filter has no hash value");
             // Python reserves -1 as its error mark, so a value of -1 here shows up as -2 from
             // `hash()`.
             return *v;
           })
      .def_static("CreateDispatchFilter", [](O t, O ch, O c, O l, O s, O r) {
            return Flt::CreateDispatchFilter(t, ch, c, l, s, r);
          },
          py::arg("typeID_") = py::none(), py::arg("channelID_") = py::none(), py::arg("clusterID_") = py::none(),
          py::arg("labelID_") = py::none(), py::arg("senderID_") = py::none(), py::arg("receiverID_") = py::none())
      .def_static("_CreateDefaultDispatchFilter", [](O t, O ch, O c, O l, O s, O r) {
            return Flt::_CreateDefaultDispatchFilter(t, ch, c, l, s, r);
          },
          py::arg("typeID_") = py::none(), py::arg("channelID_") = py::none(), py::arg("clusterID_") = py::none(),
          py::arg("labelID_") = py::none(), py::arg("senderID_") = py::none(), py::arg("receiverID_") = py::none())
      .def("Clone", &Flt::Clone)
      .def("_ToString", [](const Flt& f, O valuesOnly) { return f.ToText(pyx::Truth(valuesOnly)); },
           py::arg("bValuesOnly_") = false)
      .def("_CleanUp", PYX_OWN(Flt, _CleanUp));
  // Three states reach Python: true, false, and `None` for a filter that is invalid. The name is
  // what `self.__bD` inside the class would be mangled to.
  cls.def_property_readonly("_DispatchFilter__bD", [](const Flt& f) -> O {
    const std::optional<bool> v = f.defaultFlag();
    return v ? O(py::bool_(*v)) : O(py::none());
  });
  // Publishes the raw fields under their mangled names, for example index 0 with `__c` as
  // `_DispatchFilter__c`. The index is captured by value because the loop variable changes.
  for (size_t i = 0; i < Flt::kFieldCount; ++i) {
    cls.def_property_readonly((std::string("_DispatchFilter") + Flt::kFieldNames[i]).c_str(),
                              [i](const Flt& f) { return f.Get(static_cast<Flt::Field>(i)); });
  }
}

}  // namespace

PYBIND11_MODULE(relaysieve, m) {
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault",
                      "fwssys.fwcore.logging.plainjournalface", "fwssys.assys.corecommons",
                      "fwssys.fwmsg.msg.letterterms"});
  const std::string mod = m.attr("__name__").cast<std::string>();
  BindCtorErrIDs(m, mod);
  BindFilter(m);
}
