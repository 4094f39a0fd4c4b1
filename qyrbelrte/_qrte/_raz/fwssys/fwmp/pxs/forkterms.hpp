// What a child process and its parent agree on before any payload crosses: the transfer
// error ids (also the child's exit codes) and the runtime seed, the identity of a runtime
// within a family of processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// The outcomes of handing a child's result back; 0, then 40 to 55 without a gap.
#define QYR_EPXSTXERRORID_MEMBERS(X) \
  X(eSuccess, 0)                     \
  X(eDontCare, 40)                   \
  X(eLowLevelTokenError, 41)         \
  X(eInvalidXprocessTarget, 42)      \
  X(eInvalidDXParam, 43)             \
  X(eAttchToChildProcess, 44)        \
  X(eCreateRteToken, 45)             \
  X(eOpenRteToken, 46)               \
  X(eWriteRteToken, 47)              \
  X(eUnlinkRteToken, 48)             \
  X(eUnexpectedTokenPayload, 49)     \
  X(eInvalidExitCodeByHostProc, 50)  \
  X(eDetachedFromFW, 51)             \
  X(eDisallowedXcpDataType, 52)      \
  X(eDisallowedSuppliedDataType, 53) \
  X(eSysExitXcpByChildProcess, 54)   \
  X(eOtherXcpByChildProcess, 55)
QYR_ENUM(_EPxsTXErrorID, int32_t, QYR_EPXSTXERRORID_MEMBERS);

namespace forkterms {

// The member's name less its leading "e".
std::string CompactName(_EPxsTXErrorID id_);
// The member with the integer value of `v_` (a member, or any integer), or none.
std::optional<_EPxsTXErrorID> MemberOfValue(py::handle v_);
// `_EPxsTXErrorID._FromInt`: the member for an exit or failure code, else `default_`.
py::object _FromInt(py::handle errID_, py::handle default_);
// `_EPxsTXErrorID._FromInt2Str`: the text form of an exit code.
std::string _FromInt2Str(py::handle val_);
// The host's numbers of the terminate and kill signals, read when the module loads.
void SetSignalNumbers(int64_t sigTerm_, int64_t sigKill_);

}  // namespace forkterms

// The identity of a runtime: a process id and whether it is the master. The class-wide
// value and flag are one set per process, unset at load (and in a child started afresh);
// a forked child starts with its parent's. Used under the GIL by one thread at a time.
class _PxsSeed {
 public:
  struct RestoreTag {};

  // Creation step, then the fields from the class-wide state.
  _PxsSeed();
  // A restored seed: the creation step only; RestoreState sets the fields.
  explicit _PxsSeed(RestoreTag) { Create(); }

  int64_t seed() const { return s_; }
  bool master() const { return bM_; }

  // A copy of this seed as it was; this seed becomes the current process's (not master).
  std::shared_ptr<_PxsSeed> CloneAndUpdateChild();

  static std::shared_ptr<_PxsSeed> CheckCreateMasterSeed();
  static void _Reset();
  // The class-wide value and flag, unset as none.
  static std::optional<int64_t> ClassSeed();
  static std::optional<bool> ClassMaster();

  py::tuple SaveState() const { return py::make_tuple(bM_, s_); }
  void RestoreState(py::tuple state_);

 private:
  // Sets the unset class-wide value to this process's id, then an unset flag to false.
  static void Create();

  bool bM_ = false;
  int64_t s_ = 0;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EPxsTXErrorID)
