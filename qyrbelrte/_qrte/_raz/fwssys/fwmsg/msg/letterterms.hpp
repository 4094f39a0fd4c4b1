// Message definitions: the framework's message vocabulary (types, channels, clusters,
// labels and peers), the validity tests and text form of message ids, and the message
// cluster record.
//
// Id fields hold values of mixed kinds: a member of a message enumeration, a plain integer
// (a task id, a user-defined cluster or label id) or a member of another integer
// enumeration (the front end's predefined ids among them), which counts by its value.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

// Each enumeration owns one hundred of negative values: its don't-care member is the
// multiple of one hundred, each further member one less.
#define QYR_EMESSAGETYPE_MEMBERS(X) \
  X(eTDontCare, -100)               \
  X(eTIntraProcess, -101)           \
  X(eTIncoming, -102)               \
  X(eTOutgoing, -103)
QYR_ENUM(_EMessageType, int32_t, QYR_EMESSAGETYPE_MEMBERS);

#define QYR_EMESSAGECHANNEL_MEMBERS(X) \
  X(eChDontCare, -200)                 \
  X(eChIntraTask, -201)                \
  X(eChInterTask, -202)                \
  X(eChInterProcess, -203)             \
  X(eChInterCPU, -204)                 \
  X(eChNetwork, -205)                  \
  X(eChCustom, -206)
QYR_ENUM(_EMessageChannel, int32_t, QYR_EMESSAGECHANNEL_MEMBERS);

#define QYR_EMESSAGECLUSTER_MEMBERS(X) \
  X(eCDontCare, -300)                  \
  X(eCFrameworkActivity, -301)
QYR_ENUM(_EMessageCluster, int32_t, QYR_EMESSAGECLUSTER_MEMBERS);

#define QYR_EMESSAGELABEL_MEMBERS(X)  \
  X(eLDontCare, -400)                 \
  X(eLTmrMgrBackLogAddTimer, -401)    \
  X(eLTmrMgrBackLogRemoveTimer, -402)
QYR_ENUM(_EMessageLabel, int32_t, QYR_EMESSAGELABEL_MEMBERS);

// The three broadcast peers lie together, the global one highest.
#define QYR_EMESSAGEPEER_MEMBERS(X) \
  X(ePDontCare, -500)               \
  X(ePGlobalBroadcast, -501)        \
  X(ePFwBroadcast, -502)            \
  X(ePXTaskBroadcast, -503)         \
  X(ePCoreHead, -504)               \
  X(ePTmrMgr, -505)
QYR_ENUM(_EMessagePeer, int32_t, QYR_EMESSAGEPEER_MEMBERS);

inline bool IsBroadcastPeer(_EMessagePeer p) {
  const auto v = static_cast<int32_t>(p);
  return v <= static_cast<int32_t>(_EMessagePeer::ePGlobalBroadcast) &&
         v >= static_cast<int32_t>(_EMessagePeer::ePXTaskBroadcast);
}

// The id checks of the messaging subsystem. The cluster, label and peer tests report a
// refusal themselves, once per call (a user error through the logging interface), so
// callers act on the answer alone; the task id test never reports. Stateless: the
// lowest user-defined id is read from the front end at every cluster and label test.
// All need the GIL.
struct _SubsysMsgUtil {
  static bool IsValidClusterID(py::handle anID_, bool bAllowAsList_ = false);
  static bool IsValidLabelID(py::handle anID_, bool bAllowAsList_ = false, py::handle grpIDCalledFor_ = py::none());
  static bool IsValidPeerID(py::handle anID_, bool bAllowAsList_ = false, bool bSender_ = false);
  static bool IsValidTaskID(py::handle anID_, bool bSender_ = false, bool bDoTypeCheck_ = true);
  // The member name of an enumeration member, else the host's text of the value.
  static std::string StringizeID(py::handle someID_);
};

// Kind tests of id values. Need the GIL.
namespace msgids {
// A member of an integer enumeration (flags excluded): it counts by its value.
bool IsIntEnumMember(py::handle id_);
// The value an id stands for: a member's `value`, anything else as it is.
py::object PlainValue(py::handle id_);
// The text of a type or channel in a report: the integer value of an integer (a member
// included), else the host's text.
std::string NumberText(py::handle v_);
// The front end's `DontCare`: only as a member of its own enumeration.
bool IsFrontEndDontCare(py::handle v_);
// The process's id, asked of the system once per process (a child made by fork asks again):
// part of the key of what a send keeps per thread.
long ProcessID();
// A weak reference to `obj_` (empty for a class without weak references), and the object
// it names while that lives (else null): what a send keeps per thread does not keep it alive.
pyx::AnyThreadRef WeakRefTo(py::handle obj_);
py::object WeakTarget(const pyx::AnyThreadRef& ref_);
// A task id worth a key: an exact integer other than 0 that fits (else 0; no error left).
long long KeyableID(py::handle id_);
// An exact integer that fits 64 bits: its value as the host's conversion gives it; false
// for any other object (no error left). One of one digit (every id a send names) is read in
// place, without the host's call.
inline bool PlainInt64(PyObject* o_, long long& v_) {
  if (!PyLong_CheckExact(o_)) return false;
  if (const Py_ssize_t n = Py_SIZE(o_); n >= -1 && n <= 1) {
    // A zero's digit is not read: one made fresh may leave it unset.
    v_ = n == 0 ? 0 : static_cast<long long>(n) * static_cast<long long>(reinterpret_cast<PyLongObject*>(o_)->ob_digit[0]);
    return true;
  }
  // An exact int converts without raising: only an overflow refuses it.
  int overflow = 0;
  v_ = PyLong_AsLongLongAndOverflow(o_, &overflow);
  return overflow == 0;
}

// The version of a dictionary now (`pyx::memo::DictVersion`).
inline uint64_t DictVersion(PyObject* d_) { return pyx::memo::DictVersion(d_); }

// The key of what one thread keeps of the answers about tasks (the calling task's, and the
// last few by task id) while nothing they depend on changed: the framework run
// (`pyx::memo::RunEpoch`), the object `by_` that answered, the task table's rows
// (`RowsEpoch`), the task states, lifecycle mode and service run state (`jobstate::Epoch`),
// for badges (`badges_`) the badges' changes (`badgecount`), and the process (a child made by
// fork asks again): 6 parts, an answer by task id adds the id. Read before asking `by_`: a
// change meanwhile is a miss.
pyx::MemoKey MemoKeyNow(py::handle by_, bool badges_ = false);
// An answer kept weakly (a task, a badge): what the application drops is not kept alive.
// It stands while its target lives; verify mode compares the target with the answer asked
// afresh by identity.
struct WeakAnswer {
  pyx::AnyThreadRef ref;
  py::object Target() const { return WeakTarget(ref); }
  friend bool operator==(const py::object& fresh_, const WeakAnswer& kept_) {
    return fresh_.ptr() == kept_.Target().ptr();
  }
};
// A don't-care cluster, label or peer id: the field's own don't-care member `dontCare_`,
// or the front end's `DontCare`. A plain number never counts.
template <class E>
bool IsDontCareID(py::handle v_, E dontCare_) {
  if (v_ && PyLong_CheckExact(v_.ptr())) return false;  // no member of either: answered without asking
  if (auto m = pyx::EnumMemberOf<E>(v_)) {
    if (*m == dontCare_) return true;
  }
  return IsFrontEndDontCare(v_);
}
// The don't-care answers (`IsDontCareID`) of a record's id fields, which never change once
// the record is made: each asked once per front-end class (`Front().cls`, passed by the
// caller; another class asks again, as its `DontCare` may be another). Read and written
// under the GIL; `Reset` when the fields are set or cleared.
class DontCareMemo {
 public:
  template <class Ask>
  bool Get(size_t i_, PyObject* frontCls_, Ask ask_) const {
    if (frontCls_ != cls_) {
      cls_ = frontCls_;
      known_ = answers_ = 0;
    }
    const uint32_t bit = 1u << i_;
    if (known_ & bit) {
      const bool kept = (answers_ & bit) != 0;
      pyx::memo::Check("a record's don't-care answers (DontCareMemo)", kept, ask_);
      return kept;
    }
    const bool a = ask_();
    known_ |= bit;
    if (a) answers_ |= bit;
    return a;
  }
  void Reset() {
    if (pyx::memo::LeftOutByTest("kept-dont-care-reset")) return;
    cls_ = nullptr, known_ = answers_ = 0;
  }

 private:
  mutable PyObject* cls_ = nullptr;
  mutable uint32_t known_ = 0, answers_ = 0;
};
// A feature switch of the shared subsystem state, asked by name (as other subsystems'
// collaborators are), so that a stand-in of the switches answers alike.
bool FeatureSwitch(const char* name_);

// The front end's predefined ids (`EXmsgPredefinedID`) and the members the message path
// asks for, each read at its first use per class object (the class is read from the front
// end at each call, an attribute of a module, so a front end put in its place is seen; a
// member it lacks raises where it is asked). Borrowed handles, kept for the process.
class FrontIds {
 public:
  explicit FrontIds(py::handle cls_) : cls(cls_) {}
  py::handle cls;
  py::handle dontCare() const { return Member(kDontCare); }
  py::handle broadcast() const { return Member(kBroadcast); }
  py::handle mainTask() const { return Member(kMainTask); }
  py::handle minValue() const { return Member(kMin); }

 private:
  enum Slot { kDontCare, kBroadcast, kMainTask, kMin, kSlots };
  py::handle Member(Slot s_) const;
  mutable std::atomic<PyObject*> m_[kSlots] = {};
};
const FrontIds& Front();
// A member of the front end's predefined ids equal to its member `m_` (read only then).
bool IsFrontID(py::handle v_, py::handle (FrontIds::*m_)() const);
// A class of the front end's module (`qyrbelrte.api`), read with an interned name.
py::object ApiClass(const char* name_);
}  // namespace msgids

// A message cluster: a cluster id and the list of label ids that belong to it. A refused
// construction reports a fatal error (by code only) and leaves the cluster invalid with
// both fields none; its owner cleans it up and drops it. No lock: the owner serialises.
class _MessageCluster : public _AbsSlotsObject {
 public:
  enum Field : size_t { kCluster, kLabels, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__c", "__al"};

  _MessageCluster(py::handle clrID_, py::handle lblID_ = py::none());

  bool isValid() const { return !f_.IsNone(kCluster); }
  py::object clusterID() const { return f_.Get(kCluster); }
  std::string clusterName() const { return _SubsysMsgUtil::StringizeID(clusterID()); }
  // The label list itself (not a copy), or none.
  py::object labels() const { return f_.Get(kLabels); }
  bool IsMember(py::handle lblID_) const;
  bool UpdateCluster(py::handle lblID_);
  // The text form, or none for an invalid cluster.
  py::object ToText() const;
  std::string _ToString() override;
  void _CleanUp() override;

 private:
  pyx::RefFields<kFieldCount> f_;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EMessagePeer)
QYR_PY_ENUM_CASTER(qyr::_EMessageType)
QYR_PY_ENUM_CASTER(qyr::_EMessageChannel)
QYR_PY_ENUM_CASTER(qyr::_EMessageCluster)
QYR_PY_ENUM_CASTER(qyr::_EMessageLabel)
