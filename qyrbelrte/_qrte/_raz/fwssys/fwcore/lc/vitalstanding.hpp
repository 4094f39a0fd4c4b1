// The lifecycle run-state record (least form): the run-state bit mask under one lock, its
// queries and its one update. The shutdown phase is kept as the object it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalstandingface.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _HCLZ : public _HCSLZ, public std::enable_shared_from_this<_HCLZ> {
 public:
  enum class _HCLZK : int32_t {
    eRStIdle = 0,
    eRStLcNormal = 1,
    eRStLcFailure = 2,
    eRStFwSSMRunning = 4,
    eRStFwSSMExpired = 8,
    eRStCsdsRnunning = 16,
    eRStCsdsStopped = 32,
  };

  _HCLZ() = default;
  // Registers the first record made as the singleton (call after make_shared).
  static void _Register(const std::shared_ptr<_HCLZ>& rec_);
  // The singleton record, made when there is none.
  static std::shared_ptr<_HCLZ> _HMLZBA();

  bool _HMLZAA() const override { return Has(_HCLZK::eRStLcNormal); }
  bool _HMLZAB() const override { return Has(_HCLZK::eRStLcFailure); }
  bool _HMLZAC() const override { return Any(4 | 8 | 16 | 32); }
  bool _HMLZAD() const override { return Any(4 | 8); }
  bool _HMLZAE() const override { return Has(_HCLZK::eRStFwSSMRunning); }
  bool _HMLZAF() const override { return Has(_HCLZK::eRStFwSSMExpired); }
  bool _HMLZAG() const override { return Any(16 | 32); }
  bool _HMLZAH() const override { return Has(_HCLZK::eRStCsdsRnunning); }
  // True when the coordinated shutdown has stopped.
  bool _HMLZAJ() const override { return Has(_HCLZK::eRStCsdsStopped); }
  bool _HMLZBB() const { return Any(4 | 16); }
  int32_t _mask() const;

  // The update (shutdown phase and its flag are kept by the binding).
  void _HMLZBC(bool bFailure_, bool bFwssmEnabled_, bool bFwssmExpired_, bool bCsdsEnabled_, bool bCsdsStopped_);

 private:
  bool Has(_HCLZK f) const { return Any(static_cast<int32_t>(f)); }
  bool Any(int32_t bits) const;

  mutable std::mutex l_;  // leaf
  pyx::ForkLock<std::mutex> lFork_{l_, pyx::EForkLock::eFree};
  int32_t bm_ = 0;
};

}  // namespace qyr
