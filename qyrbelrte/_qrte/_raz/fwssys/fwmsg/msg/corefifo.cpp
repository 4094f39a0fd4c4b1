#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corefifo.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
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
  cap_ = pyx::IndexAsInt64(size);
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

int64_t _CoreFifo::qsize() const {
  std::lock_guard<std::mutex> g(qm_);
  return static_cast<int64_t>(q_.size());
}

bool _CoreFifo::isFull() const {
  if (!live_ || cap_ == 0) return false;
  return qsize() >= cap_;
}

bool _CoreFifo::ShutdownBegun() {
  py::object rs = corecommons::_HMDivCF();
  return !rs.is_none() && pyx::Truth(rs.attr("_HMLZAC")());
}

bool _CoreFifo::PushNowait(py::handle elem_) {
  if (ShutdownBegun() || !live_) return false;
  const bool fifo = pyx::Truth(bF_.get());
  bool full = false;
  {
    std::lock_guard<std::mutex> g(qm_);
    if (cap_ != 0 && static_cast<int64_t>(q_.size()) >= cap_) {
      full = true;
    } else {
      pyx::AnyThreadRef ref(py::reinterpret_borrow<py::object>(elem_));
      if (fifo) q_.push_back(std::move(ref));
      else q_.push_front(std::move(ref));
    }
  }
  if (full && isRaisingExceptionOnQueueSize()) {
    throw py::value_error(_CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_CoreFifo_TID_003, {ToString()}));
  }
  return !full;
}

py::object _CoreFifo::PopNowait() {
  if (ShutdownBegun() || !live_) return py::none();
  pyx::AnyThreadRef taken;
  bool empty = false;
  {
    std::lock_guard<std::mutex> g(qm_);
    if (q_.empty()) {
      empty = true;
    } else {
      taken = std::move(q_.front());
      q_.pop_front();
    }
  }
  if (empty && isRaisingExceptionOnQueueSize()) {
    throw py::value_error(_CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_CoreFifo_TID_004, {ToString()}));
  }
  py::object e = taken.exchange(py::object());
  return e ? e : py::object(py::none());  // an empty queue gives none
}

py::object _CoreFifo::PopBlockingQueue(py::handle sleepTimeMS_) {
  if (!isBlockingOnQueueSize()) {
    report::Fatal(_EFwErrorCode::VFE_00529);
    return py::none();
  }
  if (py::object e = PopNowait(); !e.is_none()) return e;
  int64_t ms = kDefaultPollMS;
  if (PyLong_Check(sleepTimeMS_.ptr()) && !PyBool_Check(sleepTimeMS_.ptr())) {
    try {
      const int64_t v = pyx::IndexAsInt64(sleepTimeMS_);
      if (v > 0) ms = v;
    } catch (py::error_already_set&) {
      ms = kDefaultPollMS;  // beyond any sensible poll period
    }
  }
  _JobKit::SleepMS(ms);
  return py::none();
}

void _CoreFifo::_CleanUp() {
  live_ = false;
  mp_ = EQOption::eNone;
  cap_ = 0;
  m_.reset();
  bF_.reset();
  std::deque<pyx::AnyThreadRef> left;
  {
    std::lock_guard<std::mutex> g(qm_);
    left.swap(q_);
  }
  // The runtime objects still queued end with the queue, the most recent first.
  while (!left.empty()) {
    py::object e = left.back().exchange(py::object());
    left.pop_back();
    if (_AOCommon::IsRuntimeObject(e)) _AOCommon::CleanUp(e, py::none());
  }
}

}  // namespace qyr
