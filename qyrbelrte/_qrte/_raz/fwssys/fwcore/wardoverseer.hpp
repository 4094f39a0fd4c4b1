// The supervisor deputy `_SSDeputySupervisor`: the one registered owner of the logging and
// IPC deputies, and the single-step lifecycle scope switch over them. A step is looked up in
// the transition map, which names the deputies asked, in order, the supervisor itself last;
// the walk stops at the first deputy that failed or fails. No lock: the lifecycle dependency
// manager calls it from the one thread that walks the scopes.
#pragma once

#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/vitalwarddelegate.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

class _SSDeputySupervisor : public _VitalWardDelegate {
 public:
  #define QYR_ESINGLESCOPETRANSID_MEMBERS(X) \
    X(ePreIPC_2_Idle, -11001)                \
    X(eSemiIPC_2_PreIPC, -11002)             \
    X(eFullIPC_2_SemiIPC, -11003)            \
    X(eReEnter, 11000)                       \
    X(eIdle_2_PreIPC, 11001)                 \
    X(ePreIPC_2_SemiIPC, 11002)              \
    X(eSemiIPC_2_FullIPC, 11003)
  QYR_ENUM(_ESingleScopeTransID, int32_t, QYR_ESINGLESCOPETRANSID_MEMBERS);
  static constexpr int32_t _KEY_BASE = 11000;

  explicit _SSDeputySupervisor(std::optional<int64_t> ppass_);
  // The base's checks, the refusals, the deputies' creation and the registration.
  void Construct(py::handle self_, py::handle ppass_, py::handle ssysCfgSupv_);

  int64_t numSubsystems() const;
  py::object SwitchLcScope(py::handle tgtScope_, py::handle srcScope_, bool bForceReinject_ = false,
                           bool bFinalize_ = false);
  void _CleanUpByOwnerRequest() override;

  // The deputies a single step asks, in order (the supervisor last); null for a step the
  // map has not: what the class's map `__SINGLE_STEP_TRANS_MAP_TO_SSYS` is made from (the
  // switch reads the class's map as it stands).
  static const std::vector<_ESubSysID>* StepDeputies(int32_t key_);
  static constexpr int32_t kStepKeys[] = {11001, 11002, 11003, 11000, -11001, -11002, -11003};
  // The registered supervisor (the class's attribute `__sgltn`), none while there is none.
  static py::object Registered();
  static void SetRegistered(py::object sup_);

  py::object _table() const { return f_.Get(kAd); }
  py::object _config() const { return f_.Get(kS); }

 private:
  bool CreateDeputies();
  void CleanUpSelf(py::handle ppass_);

  static constexpr size_t kAd = 0, kS = 1;
  pyx::RefFields<2> f_;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_SSDeputySupervisor::_ESingleScopeTransID)
