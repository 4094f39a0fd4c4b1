// Stand-in of the run-state interface, which lies outside the runtime: the nine queries
// that the lifecycle run-state record answers. A plain object is usable on its own (the
// shared subsystem state holds one until the lifecycle hands its record over) and answers
// false to every query: nothing has started yet.
#pragma once

namespace qyr {

class _HCSLZ {
 public:
  _HCSLZ() = default;
  virtual ~_HCSLZ() = default;
  _HCSLZ(const _HCSLZ&) = delete;
  _HCSLZ& operator=(const _HCSLZ&) = delete;

  virtual bool _HMLZAA() const { return false; }
  virtual bool _HMLZAB() const { return false; }
  virtual bool _HMLZAC() const { return false; }
  virtual bool _HMLZAD() const { return false; }
  virtual bool _HMLZAE() const { return false; }
  virtual bool _HMLZAF() const { return false; }
  virtual bool _HMLZAG() const { return false; }
  virtual bool _HMLZAH() const { return false; }
  virtual bool _HMLZAJ() const { return false; }
};

}  // namespace qyr
