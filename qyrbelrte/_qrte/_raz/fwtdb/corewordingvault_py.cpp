/*
 * Gives Python a text database class, a class of static look-ups and a status enumeration.
 * Look-ups take their identifier as a plain object and test it at the call: a key member goes on
 * to C++ as an enum value, while another object is answered by its class name, False or an error,
 * depending on the member. The status enumeration is built and registered before the classes are
 * bound.
 */
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

#include <pybind11/stl.h>

namespace {

using namespace qyr;

// An empty optional becomes None, while an empty string stays an empty str, so callers can tell
// the two apart.
py::object OptStr(const std::optional<std::string>& s) {
  return s ? py::object(py::str(*s)) : py::object(py::none());
}

// Names the object's class, not its value: 5 gives "int" and None gives "NoneType".
std::string TypeNameText(py::handle obj) {
  return py::str(py::type::handle_of(obj).attr("__name__")).cast<std::string>();
}

}  // namespace

// The look-up lambdas hold copies of isKey, because they run after this body has returned.
PYBIND11_MODULE(corewordingvault, m) {
  const std::string modName = m.attr("__name__").cast<std::string>();
  pyx::ShareAttr(m, pyx::RuntimeModule("fwtdb.corewordingkey"), "_ECoreWordingKey");
  pyx::RuntimeModule("fwtdb.corewordingstore");  // the loader of the stored texts
  // The key class is made at its first use: read at each test.
  auto isKey = [](py::handle obj) { return py::isinstance(obj, pyx::EnumClass<_ECoreWordingKey>()); };

  m.def("_TDBPrint", &_TDBPrint, py::arg("msg_"));

  // A plain enumeration: members are not integers.
  py::object statusCls = pyx::MakeEnumSequence(py::module_::import("enum").attr("Enum"), "_ETextDBCreateStatus",
                                               modName, {"eTDBIdle", "eTDBCreated", "eTDBFailed", "eTDBDestroyed"},
                                               0, /*unique=*/true);
  // The order must match the member names above, which are numbered from 0: isTDBCreated has index
  // 1 and is true for eTDBCreated, whose value is 1.
  const char* accessors[] = {"isTDBIdle", "isTDBCreated", "isTDBFailed", "isTDBDestroyed"};
  for (int v = 0; v < 4; ++v)
    pyx::DefProperty(statusCls, accessors[v], [v](py::handle self) { return self.attr("_value_").cast<int>() == v; });
  // Until this has run, converting a C++ status to Python raises "enumeration not registered".
  pyx::RegisterEnum<_ETextDBCreateStatus>(statusCls);
  m.attr("_ETextDBCreateStatus") = statusCls;

  py::class_<_FwTextDB, std::shared_ptr<_FwTextDB>>(m, "_FwTextDB")
      .def(py::init([](bool bRelMode_, bool bReCreate_) { return _FwTextDB::_New(bRelMode_, bReCreate_); }),
           py::arg("bRelMode_") = true, py::arg("bReCreate_") = false)
      .def_static("_CreateDB", &_FwTextDB::_CreateDB, py::arg("bRelMode_") = true, py::arg("bReCreate_") = false)
      .def_static("_DestroyDB", &_FwTextDB::_DestroyDB)
      .def_static("_GetCreateStatus", &_FwTextDB::_GetCreateStatus)
      .def(
          "_IsFwTextAvailable",
          [isKey](const _FwTextDB& self, py::object fwTxtID_) {
            // The test comes first so that the cast sees only key members; a plain integer equal
            // to a key's value answers False.
            return isKey(fwTxtID_) && self._IsFwTextAvailable(fwTxtID_.cast<_ECoreWordingKey>());
          },
          py::arg("fwTxtID_"))
      .def(
          "_GetFwText",
          [isKey](const _FwTextDB& self, py::object fwTxtID_) {
            // Either path may answer None. A call with 5 takes the second one, which receives
            // "int".
            if (isKey(fwTxtID_)) return OptStr(self._GetFwText(fwTxtID_.cast<_ECoreWordingKey>()));
            return OptStr(self._GetFwTextByInvalidID(TypeNameText(fwTxtID_)));
          },
          py::arg("fwTxtID_"))
      .def("_Destroy", &_FwTextDB::_Destroy, py::arg("onFailure_") = false)
      .def_property_readonly("_dbSize", &_FwTextDB::_dbSize)
      .def_property_readonly("_fwTextList", &_FwTextDB::_fwTextListPy)
      .def_property_readonly("_FwTextDB__isInvalid", &_FwTextDB::_isInvalid);

  py::class_<_CoreWordingVault>(m, "_CoreWordingVault")
      .def(py::init<>())
      .def_static(
          "GetText",
          [isKey](py::object fwTxtID_) {
            // The lambda's return type is deduced, so both calls must answer the same C++ type.
            if (isKey(fwTxtID_)) return _CoreWordingVault::GetText(fwTxtID_.cast<_ECoreWordingKey>());
            return _CoreWordingVault::GetTextByInvalidID(TypeNameText(fwTxtID_));
          },
          py::arg("fwTxtID_"))
      .def_static(
          "IsTextAvailable",
          [isKey](py::object fwTxtID_) {
            return isKey(fwTxtID_) && _CoreWordingVault::IsTextAvailable(fwTxtID_.cast<_ECoreWordingKey>());
          },
          py::arg("fwTxtID_"))
      .def_static("GetCreateStatus", &_CoreWordingVault::GetCreateStatus)
      .def_static("_CreateDB", &_CoreWordingVault::_CreateDB, py::arg("bRelMode_") = true,
                  py::arg("bReCreate_") = false)
      .def_static("_DestroyDB", &_CoreWordingVault::_DestroyDB)
      .def_static("_GetDBTimestamps", &_CoreWordingVault::_GetDBTimestamps)
      .def_static("_GetQyrbelRootAbsPath", &_CoreWordingVault::_GetQyrbelRootAbsPath)
      .def_static(
          "_HexDecode",
          [isKey](py::object fwTxtID_, py::object hexTxt_) -> py::object {
            // Tested before the key: a hexTxt_ that is no str answers None even with a wrong
            // identifier, which raises TypeError only beside a str.
            if (!py::isinstance<py::str>(hexTxt_)) return py::none();
            if (!isKey(fwTxtID_)) throw py::type_error("fwTxtID_ must be a member of _ECoreWordingKey");
            std::string hex = hexTxt_.cast<std::string>(), error;
            auto k = fwTxtID_.cast<_ECoreWordingKey>();
            // Deciphered with the GIL held, as every look-up: a daemon thread inside the
            // cipher library while the process exits would use what its atexit handler freed.
            std::optional<std::string> text = _CoreWordingVault::_HexDecode(k, hex, &error);
            // The optional marks failure, not the text's length: an empty text is still returned,
            // and only a missing one raises ValueError with the reason stored in error.
            if (!text) throw py::value_error(error);
            return py::str(*text);
          },
          py::arg("fwTxtID_"), py::arg("hexTxt_"));
}
