/*
 * Turns exit and failure codes into enum members and readable text, and holds the process-wide
 * identity that new runtime seeds copy. Both conversions share one range check, so an integer
 * outside the known codes yields the caller's default or its bare digits instead of an error.
 * Seeds take their fields from two class-wide optionals that are filled once and kept until a
 * reset, so whichever call fills them first decides whether later seeds are masters.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkterms.hpp"

#include <unistd.h>

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace forkterms {

namespace {

using E = _EPxsTXErrorID;

// Indexed by code less kFirst, so the order must follow the enum's: 46 gives index 6,
// eOpenRteToken. The assertion below checks the count, not the order.
constexpr const char* kNames[] = {"eDontCare",
                                  "eLowLevelTokenError",
                                  "eInvalidXprocessTarget",
                                  "eInvalidDXParam",
                                  "eAttchToChildProcess",
                                  "eCreateRteToken",
                                  "eOpenRteToken",
                                  "eWriteRteToken",
                                  "eUnlinkRteToken",
                                  "eUnexpectedTokenPayload",
                                  "eInvalidExitCodeByHostProc",
                                  "eDetachedFromFW",
                                  "eDisallowedXcpDataType",
                                  "eDisallowedSuppliedDataType",
                                  "eSysExitXcpByChildProcess",
                                  "eOtherXcpByChildProcess"};

constexpr int64_t kFirst = static_cast<int64_t>(E::eDontCare);
constexpr int64_t kLast = static_cast<int64_t>(E::eOtherXcpByChildProcess);
static_assert(kLast - kFirst + 1 == std::size(kNames));

// Written once at load; a forked child keeps them, as it keeps the host's module.
int64_t gSigTerm = 15;
int64_t gSigKill = 9;

// The value of an integer (members and truth values included) when it fits 64 bits.
std::optional<int64_t> IntValueOf(py::handle v_) {
  if (!PyLong_Check(v_.ptr())) return std::nullopt;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(v_.ptr(), &overflow);
  // -1 alone does not mean failure: it is also returned for a real -1 and, with overflow set and
  // no Python error, for an integer beyond 64 bits.
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0) return std::nullopt;
  return v;
}

}  // namespace

std::string CompactName(_EPxsTXErrorID id_) {
  if (id_ == E::eSuccess) return "Success";
  return std::string(kNames[static_cast<int64_t>(id_) - kFirst] + 1);
}

std::optional<_EPxsTXErrorID> MemberOfValue(py::handle v_) {
  std::optional<int64_t> v = IntValueOf(v_);
  if (!v) return std::nullopt;
  // Codes 1 to 39 lie in the gap and give none, so True (1) has no member while False (0) reads as
  // eSuccess.
  if (*v == 0 || (kFirst <= *v && *v <= kLast)) return static_cast<E>(*v);
  return std::nullopt;
}

py::object _FromInt(py::handle errID_, py::handle default_) {
  if (std::optional<E> m = pyx::EnumMemberOf<E>(errID_)) return pyx::EnumObject(*m);
  if (std::optional<E> m = MemberOfValue(errID_)) return pyx::EnumObject(*m);
  return py::reinterpret_borrow<py::object>(default_);
}

std::string _FromInt2Str(py::handle val_) {
  if (!PyLong_Check(val_.ptr())) return pyx::Str(val_);
  // The plain integer makes the text start with digits even for a truth value or a member: True
  // gives 1, and the member of 46 gives 46:OpenRteToken.
  py::object plain = py::reinterpret_steal<py::object>(PyNumber_Long(val_.ptr()));
  if (!plain) throw py::error_already_set();
  std::string num = pyx::Str(plain);
  if (std::optional<E> m = MemberOfValue(val_)) return num + ":" + CompactName(*m);
  std::optional<int64_t> v = IntValueOf(val_);
  if (v && *v == -gSigTerm) return num + ":" + _CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_ForkLink_TID_021);
  if (v && *v == -gSigKill) return num + ":" + _CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_ForkLink_TID_022);
  return num;
}

void SetSignalNumbers(int64_t sigTerm_, int64_t sigKill_) {
  gSigTerm = sigTerm_;
  gSigKill = sigKill_;
}

}  // namespace forkterms

// ---- runtime seed ------------------------------------------------------------------------

namespace {
// The class-wide state; read and written under the GIL only.
std::optional<int64_t> gRteSeed;
std::optional<bool> gRteMaster;
}  // namespace

void _PxsSeed::Create() {
  // A forked child finds the value already set and keeps its parent's id; getpid is asked only
  // when the value is unset.
  if (!gRteSeed) gRteSeed = static_cast<int64_t>(::getpid());
  if (!gRteMaster) gRteMaster = false;
}

_PxsSeed::_PxsSeed() {
  Create();
  s_ = *gRteSeed;
  bM_ = *gRteMaster;
}

void _PxsSeed::RestoreState(py::tuple state_) {
  if (py::len(state_) != 2) throw py::value_error("invalid state of a runtime seed");
  bM_ = pyx::Truth(state_[0]);
  s_ = state_[1].cast<int64_t>();
}

std::shared_ptr<_PxsSeed> _PxsSeed::CloneAndUpdateChild() {
  const bool bM = bM_;
  const int64_t s = s_;
  // The constructor fills the fields from the class-wide state, so both are overwritten with this
  // seed's own. With seed 100 in process 200, the result holds 100 and this seed becomes 200; a
  // class-wide value already set stays as it was.
  auto res = std::make_shared<_PxsSeed>();
  res->bM_ = bM;
  res->s_ = s;
  s_ = static_cast<int64_t>(::getpid());
  bM_ = false;
  return res;
}

std::shared_ptr<_PxsSeed> _PxsSeed::CheckCreateMasterSeed() {
  // Must come before the seed is made, because Create would set an unset flag to false. Once any
  // seed exists the flag is set, and this call then returns a seed with that flag, master or not,
  // until _Reset.
  if (!gRteMaster) gRteMaster = true;
  return std::make_shared<_PxsSeed>();
}

void _PxsSeed::_Reset() {
  gRteSeed.reset();
  gRteMaster.reset();
}

std::optional<int64_t> _PxsSeed::ClassSeed() { return gRteSeed; }
std::optional<bool> _PxsSeed::ClassMaster() { return gRteMaster; }

}  // namespace qyr
