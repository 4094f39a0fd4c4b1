// Dispatch registry: the registration cards of dispatch filters with their targets, a
// task's dispatch agent (a task registry) or a callback (a callback registry). This form
// inserts and erases cards and cleans them up; it matches no messages yet.
#pragma once

#include <memory>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _DispatchRegistry : public _AbsSlotsObject {
 public:
  explicit _DispatchRegistry(bool bTaskRegistry_ = true);

  bool isValid() const { return md_ != nullptr; }
  bool isTaskRegistry() const { return task_; }
  int64_t numRegCards();

  // False when the registry is invalid, the filter is no valid `_DispatchFilter`, the
  // agent of a task registry is no `_IDispAgent`, or an equal filter is registered for
  // the same agent; true once the card is added. The card keeps the filter.
  bool _InsertDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_ = py::none());
  // Removes the cards whose filter equals `relaySieve_` for the same agent and callback and
  // cleans their filters up; false when the registry is invalid or nothing matched.
  bool _EraseDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_ = py::none());

  // Removes the cards whose target has become invalid (an agent that answers `_isInvalid`,
  // a callback that is no longer valid) and cleans their filters up; answers how many.
  int64_t _DropInvalidTargets();

  std::string _ToString() override { return "_DispatchRegistry"; }
  void _CleanUp() override;

 private:
  struct Card {
    pyx::AnyThreadRef filter, agent, callback;
  };
  std::shared_ptr<_Mutex> md_;
  std::vector<Card> cards_;
  bool task_ = true;
};

}  // namespace qyr
