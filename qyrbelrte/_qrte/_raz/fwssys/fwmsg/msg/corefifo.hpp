// Framework queue: the thread-safe element queue of a task's internal and external
// queues. This form holds the construction with its size rules, the factories, the
// configuration queries and the clean-up; elements are not pushed or popped yet.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _CoreFifo : public _AbsSlotsObject {
 public:
  // Size options (bit flags); at most one is kept after construction.
  enum class EQOption : int32_t { eNone = 0, eExceptionOnQueueSize = 1, eBlockOnQueueSize = 2 };

  static constexpr int64_t kFiniteQueueMinSize = 2;
  static constexpr int64_t kFiniteQueueDefaultSize = 200;

  // optFlags_: none, one EQOption flag or a list of them; maxSize_: none or an integer of
  // 0 (no limit; only without option) or at least 2. A refused argument is reported and
  // leaves the queue cleaned up; the factories then answer null.
  _CoreFifo(py::handle optFlags_ = py::none(), py::handle maxSize_ = py::none(), py::handle bFIFO_ = py::bool_(true));

  static int64_t GetFiniteQueueMinSize() { return kFiniteQueueMinSize; }
  static int64_t GetFiniteQueueDefaultSize() { return kFiniteQueueDefaultSize; }
  static std::shared_ptr<_CoreFifo> CreateInstance(py::handle maxSize_ = py::none(), py::handle bFIFO_ = py::bool_(true));
  static std::shared_ptr<_CoreFifo> CreateInstanceBlockingOnSize(py::handle maxSize_ = py::none(),
                                                                 py::handle bFIFO_ = py::bool_(true));
  static std::shared_ptr<_CoreFifo> CreateInstanceExceptionOnSize(py::handle maxSize_ = py::none(),
                                                                  py::handle bFIFO_ = py::bool_(true));

  // True from a successful construction until the clean-up.
  bool isLive() const { return live_; }
  // The order flag as given; none once cleaned up.
  py::object isFIFO() const { return bF_.get(); }
  // The size limit as accepted (0: no limit); none once cleaned up.
  py::object capacity() const { return m_.get(); }
  bool hasInfiniteSize() const;
  bool hasFiniteSize() const;
  bool isBlockingOnQueueSize() const { return live_ && mp_ == EQOption::eBlockOnQueueSize; }
  bool isRaisingExceptionOnQueueSize() const { return live_ && mp_ == EQOption::eExceptionOnQueueSize; }

  void _CleanUp() override;
  // The queue has no text form of its own.
  std::string _ToString() override { return std::string(); }

 private:
  static std::shared_ptr<_CoreFifo> Create(EQOption opt_, py::handle maxSize_, py::handle bFIFO_);

  bool live_ = false;
  EQOption mp_ = EQOption::eNone;
  pyx::AnyThreadRef m_;
  pyx::AnyThreadRef bF_;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_CoreFifo::EQOption)
