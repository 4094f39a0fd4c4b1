#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corefifo.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace {

void ReportBadUse(_EFwErrorCode code, _ECoreWordingKey text) {
  journalface::_LogBadUseEC(code, _CoreWordingVault::GetText(text));
}

bool IsZero(py::handle v) {
  int r = PyObject_RichCompareBool(v.ptr(), py::int_(0).ptr(), Py_EQ);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool IsOne(py::handle v) {
  int r = PyObject_RichCompareBool(v.ptr(), py::int_(1).ptr(), Py_EQ);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

}  // namespace

_CoreFifo::_CoreFifo(py::handle optFlags_, py::handle maxSize_, py::handle bFIFO_) {
  using Opt = EQOption;
  // Options: the flags given, added to an empty mask.
  int32_t mask = 0;
  if (!optFlags_.is_none()) {
    py::object m = _EBitMask::AddEnumBitFlag(pyx::EnumObject(Opt::eNone), optFlags_);
    if (m.is_none()) {
      CleanUp();
      return;
    }
    mask = m.cast<int32_t>();
  }
  // Without option no size means no limit; with one, the smallest finite size, and
  // blocking wins over raising.
  py::object size = py::reinterpret_borrow<py::object>(maxSize_);
  if (mask == 0) {
    if (size.is_none()) size = py::int_(0);
  } else {
    if (size.is_none()) size = py::int_(kFiniteQueueMinSize);
    if (mask & static_cast<int32_t>(Opt::eBlockOnQueueSize)) mask = static_cast<int32_t>(Opt::eBlockOnQueueSize);
  }
  if (!_GeneralTools::_IsInstance(size, reinterpret_cast<PyObject*>(&PyLong_Type), true) ||
      !_GeneralTools::_CheckMinRange(size, py::int_(0), true)) {
    CleanUp();
    return;
  }
  if (IsOne(size)) {
    ReportBadUse(_EFwErrorCode::FE_00454, _ECoreWordingKey::eLogMsg_CoreFifo_TID_005);
    CleanUp();
    return;
  }
  if (mask != 0 && IsZero(size)) {
    ReportBadUse(_EFwErrorCode::FE_00455, _ECoreWordingKey::eLogMsg_CoreFifo_TID_006);
    CleanUp();
    return;
  }
  bF_.exchange(py::reinterpret_borrow<py::object>(bFIFO_));
  m_.exchange(size);
  mp_ = static_cast<Opt>(mask);
  live_ = true;
}

bool _CoreFifo::hasInfiniteSize() const { return live_ && IsZero(m_.get()); }
bool _CoreFifo::hasFiniteSize() const { return live_ && !IsZero(m_.get()); }

std::shared_ptr<_CoreFifo> _CoreFifo::Create(EQOption opt_, py::handle maxSize_, py::handle bFIFO_) {
  auto q = std::make_shared<_CoreFifo>(pyx::EnumObject(opt_), maxSize_, bFIFO_);
  if (!q->isLive()) return nullptr;
  return q;
}

std::shared_ptr<_CoreFifo> _CoreFifo::CreateInstance(py::handle maxSize_, py::handle bFIFO_) {
  return Create(EQOption::eNone, maxSize_, bFIFO_);
}

std::shared_ptr<_CoreFifo> _CoreFifo::CreateInstanceBlockingOnSize(py::handle maxSize_, py::handle bFIFO_) {
  return Create(EQOption::eBlockOnQueueSize, maxSize_, bFIFO_);
}

std::shared_ptr<_CoreFifo> _CoreFifo::CreateInstanceExceptionOnSize(py::handle maxSize_, py::handle bFIFO_) {
  return Create(EQOption::eExceptionOnQueueSize, maxSize_, bFIFO_);
}

void _CoreFifo::_CleanUp() {
  live_ = false;
  mp_ = EQOption::eNone;
  m_.reset();
  bF_.reset();
}

}  // namespace qyr
