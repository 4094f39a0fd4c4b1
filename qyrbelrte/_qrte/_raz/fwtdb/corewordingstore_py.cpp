/*
 * Lets Python load and override the table, converting between the map of identifier values and a
 * dict from enumeration members to str or None.
 */
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingstore.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(corewordingstore, m) {
  using namespace qyr::corewordingstore;
  pyx::RuntimeModule("fwtdb.corewordingkey");  // the key class, made at its first use: read at each call

  m.def("_LoadWordingTable", [] {
    py::object keyCls = pyx::EnumClass<_ECoreWordingKey>();
    py::dict d;
    for (auto& [v, txt] : _LoadWordingTable()) {
      py::object k = pyx::EnumMemberByValue(keyCls, v);
      if (!k) continue;
      d[k] = txt ? py::object(py::str(*txt)) : py::object(py::none());
    }
    return d;
  });

  m.def(
      "_SetWordingTableOverride",
      [](py::object table_) {
        py::object keyCls = pyx::EnumClass<_ECoreWordingKey>();
        // None drops the override, while an empty dict is an override without entries: a store
        // then created from it fails, as value 0 has no text.
        if (table_.is_none()) {
          _SetWordingTableOverride(std::nullopt);
          return;
        }
        if (!py::isinstance<py::dict>(table_)) throw py::type_error("the table must be a dict or None");
        // Filled completely before it is installed, so a bad item raises with the previous
        // override still in force.
        WordingTable t;
        for (auto item : py::reinterpret_borrow<py::dict>(table_)) {
          if (!py::isinstance(item.first, keyCls))
            throw py::type_error("a table key must be a member of _ECoreWordingKey");
          if (!item.second.is_none() && !py::isinstance<py::str>(item.second))
            throw py::type_error("a stored text must be a str or None");
          int v = item.first.attr("value").cast<int>();
          // A None text keeps its key, so the store does not count that identifier among the
          // values the table lacks.
          t[v] = item.second.is_none() ? std::nullopt : std::optional<std::string>(item.second.cast<std::string>());
        }
        _SetWordingTableOverride(std::move(t));
      },
      py::arg("table_"));
}
