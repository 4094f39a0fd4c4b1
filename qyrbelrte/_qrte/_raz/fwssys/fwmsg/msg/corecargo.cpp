#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corecargo.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace {

py::object Copied(py::handle dict_) {
  PyObject* c = PyDict_Copy(dict_.ptr());
  if (!c) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(c);
}

bool DictHas(py::handle dict_, py::handle key_) {
  const int r = PyDict_Contains(dict_.ptr(), key_.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

}  // namespace

_CoreCargo::_CoreCargo(py::handle cont_, bool bShallowCopy_, bool bSkipSerDes_) {
  py::object cont;
  if (cont_.is_none()) {
    cont = py::dict();
  } else if (PyDict_Check(cont_.ptr())) {
    cont = bShallowCopy_ ? Copied(cont_) : py::reinterpret_borrow<py::object>(cont_);
  } else {
    CleanUp();
    journalface::_LogErrorEC(_EFwErrorCode::UE_00136,
                             _CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_Payload_TID_001,
                                                           {letterstate::TypeName(cont_)}));
    return;
  }
  f_.Set(kCont, std::move(cont));
  f_.Set(kSwitch, py::bool_(!bSkipSerDes_));
}

int64_t _CoreCargo::numParameters() const {
  py::object d = f_.Get(kCont);
  return d.is_none() ? 0 : static_cast<int64_t>(PyDict_Size(d.ptr()));
}

bool _CoreCargo::IsIncludingParameter(py::handle paramkey_) const {
  py::object d = f_.Get(kCont);
  return !d.is_none() && DictHas(d, paramkey_);
}

py::object _CoreCargo::GetParameter(py::handle paramkey_, bool bRaise_) const {
  py::object d = f_.Get(kCont);
  py::object r = py::none();
  if (!d.is_none()) {
    PyObject* v = PyDict_GetItemWithError(d.ptr(), paramkey_.ptr());
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    if (v) r = py::reinterpret_borrow<py::object>(v);
  }
  // A stored none counts as missing here, though the key is present.
  if (r.is_none() && bRaise_) {
    throw py::key_error(_CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_Payload_TID_002,
                                                      {pyx::Str(paramkey_)}));
  }
  return r;
}

bool _CoreCargo::AddParameter(py::handle paramkey_, py::handle paramval_, bool bOverwrite_) {
  py::object d = f_.Get(kCont);
  if (d.is_none()) return false;
  if (!bOverwrite_ && DictHas(d, paramkey_)) return false;
  if (PyDict_SetItem(d.ptr(), paramkey_.ptr(), paramval_.ptr()) < 0) throw py::error_already_set();
  return true;
}

bool _CoreCargo::UpdateContainer(py::handle dictParams_, bool bShallowCopy_, bool bOverwrite_) {
  py::object d = f_.Get(kCont);
  if (d.is_none() || !PyDict_Check(dictParams_.ptr()) || PyDict_Size(dictParams_.ptr()) == 0) return false;
  py::object src = bShallowCopy_ ? Copied(dictParams_) : py::reinterpret_borrow<py::object>(dictParams_);
  if (!bOverwrite_) {
    for (auto item : src.cast<py::dict>()) {
      if (DictHas(d, item.first)) return false;
    }
  }
  if (PyDict_Update(d.ptr(), src.ptr()) < 0) throw py::error_already_set();
  return true;
}

py::object _CoreCargo::DetachContainer() { return f_.Take(kCont); }

void _CoreCargo::_CleanUp() {
  py::object d = f_.Get(kCont);
  if (d.is_none()) return;
  if (pyx::Truth(f_.Get(kSwitch))) {
    // The values as they stand now: a clean-up may change the dictionary.
    py::list values = py::reinterpret_steal<py::list>(PyDict_Values(d.ptr()));
    if (!values) throw py::error_already_set();
    for (py::handle v : values) {
      if (!_AOCommon::IsRuntimeObject(v)) continue;
      if (py::isinstance<_ProtAbsSlotsObject>(v) || py::isinstance<_ProtAbsObject>(v)) {
        v.attr("CleanUpByOwnerRequest")(v.attr("_myPPass"));
      } else {
        v.attr("CleanUp")();
      }
    }
    PyDict_Clear(d.ptr());
  }
  f_.Clear();
}

py::tuple _CoreCargo::SaveState() const { return letterstate::SaveFields(f_, _isCleanedUp()); }

void _CoreCargo::RestoreState(py::tuple state_) {
  if (letterstate::RestoreFields(f_, state_, "a payload")) _MarkCleanedUp();
}

}  // namespace qyr
