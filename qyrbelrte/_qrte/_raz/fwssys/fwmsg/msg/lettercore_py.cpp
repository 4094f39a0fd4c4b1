/*
 * Binds the application-level message to Python: constructors here, shared members and pickling
 * through BindLetter.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/lettercore.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterstate_bind.hpp"

PYBIND11_MODULE(lettercore, m) {
  using L = _LetterCore;
  using LAlias = PyAbsSlotsObjectT<L>;
  // Imported before the class is bound, since its base must already be registered.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwmsg.msg.coreletterface",
                      "fwssys.fwmsg.msg.lettertopcore"});

  py::class_<L, _ICoreLetter, LAlias, std::shared_ptr<L>> cls(m, "_LetterCore");
  // The second factory serves Python subclasses; the payload may be left out.
  cls.def(py::init([](O uid, O header, O payld) { return new L(uid, header, payld); },
                   [](O uid, O header, O payld) { return new LAlias(uid, header, payld); }),
          py::arg("uid_"), py::arg("header_"), py::arg("payld_") = py::none());
  letterstate::BindLetter<L, LAlias>(cls, "_LetterCore");
}
