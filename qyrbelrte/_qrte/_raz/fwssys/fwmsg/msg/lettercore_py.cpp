#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/lettercore.hpp"

PYBIND11_MODULE(lettercore, m) {
  using namespace qyr;
  using L = _LetterCore;
  using LAlias = PyAbsSlotsObjectT<L>;
  using O = py::object;
  for (const char* dep : {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus",
                          "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.coreletterface",
                          "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.lettertopcore"})
    py::module_::import(dep);

  py::class_<L, _ICoreLetter, LAlias, std::shared_ptr<L>> cls(m, "_LetterCore");
  cls.def(py::init([](O uid, O header, O payld) { return new L(uid, header, payld); },
                   [](O uid, O header, O payld) { return new LAlias(uid, header, payld); }),
          py::arg("uid_"), py::arg("header_"), py::arg("payld_") = py::none())
      .def_property_readonly("isValid", &L::isValid)
      .def_property_readonly("uniqueID", [](const L& l) { return l.FieldValue(L::kUid); })
      .def_property_readonly("header", [](const L& l) { return l.FieldValue(L::kHeader); })
      .def_property_readonly("payload", [](const L& l) { return l.FieldValue(L::kPayload); })
      .def("AttachPayload", [](L& l, O p) { return l.AttachPayload(p); }, py::arg("payld_"))
      .def("_ToString", [](L& l) { return l.L::_ToString(); })
      .def("_CleanUp", [](L& l) { l.L::_CleanUp(); })
      .def(py::pickle([](const L& l) { return l.SaveState(); },
                      [](py::tuple state) {
                        L* l = new LAlias(L::RestoreTag{});
                        l->RestoreState(state);
                        return l;
                      }));
  for (size_t i = 0; i < L::kFieldCount; ++i) {
    cls.def_property_readonly((std::string("_LetterCore") + L::kFieldNames[i]).c_str(),
                              [i](const L& l) { return l.FieldValue(static_cast<L::Field>(i)); });
  }
}
