#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(corewordingkey, m) {
  // Hundreds of members, which a start does not read: made at the first use.
  pyx::DeferEnum<_ECoreWordingKey>(m, "_ECoreWordingKey", [modName = m.attr("__name__").cast<std::string>()] {
    std::vector<std::string> names;
    names.reserve(kNumWordingKeys);
    for (int i = 0; i < kNumWordingKeys; ++i)
      names.emplace_back(WordingKeyName(static_cast<_ECoreWordingKey>(i)));

    // A plain enumeration: members are not integers.
    py::object cls = pyx::MakeEnumSequence(py::module_::import("enum").attr("Enum"), "_ECoreWordingKey", modName,
                                           names, 0, /*unique=*/true);
    pyx::DefProperty(cls, "compactName", [](py::handle self) {
      std::string n = self.attr("_name_").cast<std::string>();
      return n.empty() ? n : n.substr(1);
    });
    pyx::RegisterEnum<_ECoreWordingKey>(cls);
    return cls;
  });
}
