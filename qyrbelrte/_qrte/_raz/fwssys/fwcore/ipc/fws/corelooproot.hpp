// Main service base: the framework service of the main task (kind eCoreHeadRbl, id
// eCoreLoop) that creates the other services the service table defines, in ascending id,
// when it is constructed (on the lifecycle guard thread, no thread started), starts them
// one after the other in ascending id from the main task's thread (`_StartFWCs`, each
// start awaited, a failure stops those that run) and tells the main task whether its
// custom set-up is awaited, done or failed.
//
// The services' classes are resolved once and their `_GetInstance` (a class-level member
// tests replace) read by name; `Start`, `Stop` and `isRunning` are typed hops (`fwshops`),
// so stand-ins and overrides answer alike; the timer manager is outside the system and
// never defined in a run (its creation finds no instance). The data mutex `_md` (the
// runnable's) guards the awaiting flag and the walk over the services; the starts and
// stops run without it. Members need the GIL; waits release it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basecoreduty.hpp"

namespace qyr {

class _CoreLoopRoot : public _AbsFwService {
 public:
  _CoreLoopRoot() = default;

  // The construction proper, once the object exists; a failure is reported (code only)
  // and leaves the object invalid and out of the service table.
  void ConstructRoot(py::handle self_);

  bool _StartFWCs();
  bool _isAwaitingCustomSetup() const;
  // False while awaited, for an invalid object and while the flag is unset; else whether
  // every created service runs now.
  bool _isCustomSetupDone() const;
  bool _isCustomSetupFailed() const;
  static py::list _GetMCApiMNL();
  // The four names every main service provides.
  static py::list MandatoryNames();
  bool AddFws(py::handle fwSID_, py::handle fwc_);

  std::shared_ptr<_Mutex> DataMutex() const;
  py::object ServiceMap() const { return dc_.Get(0); }
  py::object AwaitingFlag() const;

  void _CleanUp() override;

 private:
  bool CreateServices();
  void RemoveServices();
  void SetAwaiting(int8_t v_);
  int8_t Awaiting() const { return bA_.load(std::memory_order_acquire); }
  // The service stored under `id_`, none when the map holds none.
  py::object Service(int32_t id_) const;
  // The keys of the map, ascending.
  std::vector<int32_t> Keys() const;

  mutable std::mutex fm_;  // leaf: guards the pointer `md_` only
  std::shared_ptr<_Mutex> md_;
  pyx::ForkLock<std::mutex> fmFork_{fm_, pyx::EForkLock::eWhole};
  pyx::RefFields<1> dc_;             // __dc: id value to service, none while absent
  std::atomic<int8_t> bA_{-1};       // __bA: -1 none, 0 false, 1 true; written under `_md`
};

}  // namespace qyr
