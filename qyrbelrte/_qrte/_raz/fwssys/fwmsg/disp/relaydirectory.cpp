#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayenvoyface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaysieve.hpp"

namespace qyr {

namespace {
using pyx::Equal;

bool IsValidFilter(py::handle f) {
  return py::isinstance<_DispatchFilter>(f) && f.cast<const _DispatchFilter&>().isValid();
}
}  // namespace

_DispatchRegistry::_DispatchRegistry(bool bTaskRegistry_) : md_(std::make_shared<_Mutex>()), task_(bTaskRegistry_) {}

int64_t _DispatchRegistry::numRegCards() {
  std::shared_ptr<_Mutex> md = md_;
  _LockKitHold hold(md);
  return static_cast<int64_t>(cards_.size());
}

bool _DispatchRegistry::_InsertDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_) {
  std::shared_ptr<_Mutex> md = md_;
  if (!md || !IsValidFilter(relaySieve_)) return false;
  if (task_ && !py::isinstance<_IDispAgent>(dispAgent_)) return false;
  _LockKitHold hold(md);
  if (md_ != md) return false;  // cleaned up meanwhile
  for (const Card& c : cards_) {
    if (c.agent.ptr() == dispAgent_.ptr() && Equal(c.filter.get(), relaySieve_)) return false;
  }
  Card c;
  c.filter.exchange(py::reinterpret_borrow<py::object>(relaySieve_));
  c.agent.exchange(py::reinterpret_borrow<py::object>(dispAgent_));
  c.callback.exchange(py::reinterpret_borrow<py::object>(callback_));
  cards_.push_back(std::move(c));
  return true;
}

bool _DispatchRegistry::_EraseDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_) {
  std::shared_ptr<_Mutex> md = md_;
  if (!md || !IsValidFilter(relaySieve_)) return false;
  std::vector<py::object> removed;
  {
    _LockKitHold hold(md);
    if (md_ != md) return false;
    for (size_t i = 0; i < cards_.size();) {
      Card& c = cards_[i];
      if (c.agent.ptr() == dispAgent_.ptr() && c.callback.get().is(callback_) &&
          Equal(c.filter.get(), relaySieve_)) {
        removed.push_back(c.filter.exchange(py::object()));
        cards_.erase(cards_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  // The filters the cards kept are the registry's: they end here, outside the lock.
  for (py::object& f : removed) f.attr("CleanUp")();
  return !removed.empty();
}

int64_t _DispatchRegistry::_DropInvalidTargets() {
  std::shared_ptr<_Mutex> md = md_;
  if (!md) return 0;
  auto gone = [](const Card& c_) {
    py::object agent = c_.agent.get(), cb = c_.callback.get();
    if (!agent.is_none() && pyx::FalseOnPyError([&] { return pyx::Truth(py::getattr(agent, "_isInvalid", py::bool_(false))); }))
      return true;
    return !cb.is_none() && !pyx::FalseOnPyError([&] { return pyx::Truth(py::getattr(cb, "isValid", py::bool_(true))); });
  };
  std::vector<py::object> removed;
  {
    _LockKitHold hold(md);
    if (md_ != md) return 0;
    for (size_t i = 0; i < cards_.size();) {
      if (gone(cards_[i])) {
        removed.push_back(cards_[i].filter.exchange(py::object()));
        cards_.erase(cards_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  for (py::object& f : removed) f.attr("CleanUp")();
  return static_cast<int64_t>(removed.size());
}

void _DispatchRegistry::_CleanUp() {
  std::shared_ptr<_Mutex> md = md_;
  if (!md) return;
  std::vector<Card> cards;
  {
    _LockKitHold hold(md);
    cards.swap(cards_);
    md_.reset();
  }
  for (Card& c : cards) {
    py::object f = c.filter.exchange(py::object());
    if (f) f.attr("CleanUp")();
  }
  md->CleanUp();
}

}  // namespace qyr
