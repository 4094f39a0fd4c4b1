// Framework queue: the thread-safe element queue of a task's internal and external
// queues. This form holds the construction with its size rules, the factories, the
// configuration queries, pushes and pops that never wait, and the clean-up, which cleans
// up the runtime objects still queued.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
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

  // The element count; 0 once cleaned up.
  int64_t qsize() const;
  bool isEmpty() const { return qsize() == 0; }
  // A queue with a size limit that holds that many elements; never for a queue without one.
  bool isFull() const;

  // Push and pop without waiting. A push answers false when the queue is full, cleaned up
  // or the framework's shutdown has begun; a pop answers none when nothing was taken. The
  // exception option raises ValueError instead, for a full or an empty queue.
  bool PushNowait(py::handle elem_);
  py::object PopNowait();
  // For a blocking queue only (else VFE_00529 and none): the next element without
  // waiting; with none queued, a sleep of `sleepTimeMS_` (50 ms when none, 0 or less) and
  // none. The sleep releases the GIL.
  py::object PopBlockingQueue(py::handle sleepTimeMS_ = py::none());
  static constexpr int64_t kDefaultPollMS = 50;

  void _CleanUp() override;
  // The queue has no text form of its own.
  std::string _ToString() override { return std::string(); }

 private:
  static std::shared_ptr<_CoreFifo> Create(EQOption opt_, py::handle maxSize_, py::handle bFIFO_);

  // True once the framework's shutdown has begun: queues then take and hand out nothing.
  static bool ShutdownBegun();

  bool live_ = false;
  EQOption mp_ = EQOption::eNone;
  int64_t cap_ = 0;
  mutable std::mutex qm_;  // leaf: guards the store only, never held while Python runs
  // Its holders never wait while they hold it: a forked child gets the store whole.
  pyx::ForkLock<std::mutex> qmFork_{qm_, pyx::EForkLock::eWhole};
  std::deque<pyx::AnyThreadRef> q_;
  pyx::AnyThreadRef m_;
  pyx::AnyThreadRef bF_;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_CoreFifo::EQOption)
