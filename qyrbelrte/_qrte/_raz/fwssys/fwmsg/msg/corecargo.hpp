// Payload container: the named parameters of a message (a dictionary of the host) and the
// switch that says whether the payload is marshalled (serialised and rebuilt) on delivery.
// Python sees the class with two bases, the runtime's slot object and the front end's
// payload interface `IPayload`.
//
// No lock: the payload's owner (the message, the payload facade) serialises its use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterstate.hpp"

namespace qyr {

class _CoreCargo : public _AbsSlotsObject {
 public:
  // The fields, in the order of the class's attribute list.
  enum Field : size_t { kCont, kSwitch, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__d", "__bS"};

  // `cont_`: none (a new empty dictionary), a dictionary (its shallow copy, or with
  // `bShallowCopy_` false the dictionary itself) or anything else, which is reported
  // (UE_00136) and leaves the payload invalid and cleaned up.
  explicit _CoreCargo(py::handle cont_ = py::none(), bool bShallowCopy_ = true, bool bSkipSerDes_ = false);
  // An empty payload that a restore fills (unpickling).
  struct RestoreTag {};
  explicit _CoreCargo(RestoreTag) {}

  bool isValidPayload() const { return !f_.IsNone(kCont); }
  // The switch as stored: none without a container since construction or after clean-up.
  py::object isMarshalingRequired() const { return f_.Get(kSwitch); }
  int64_t numParameters() const;
  bool IsIncludingParameter(py::handle paramkey_) const;
  // The value stored under the key; none when there is none (also a stored none). With
  // `bRaise_` such a look-up raises the host's KeyError instead.
  py::object GetParameter(py::handle paramkey_, bool bRaise_ = false) const;
  // Stores the value; false without a container, and without `bOverwrite_` for a key that
  // is present (whatever its value).
  bool AddParameter(py::handle paramkey_, py::handle paramval_, bool bOverwrite_ = true);
  // Merges `dictParams_` (never changed); false without a container, for what is no
  // dictionary or an empty one, and without `bOverwrite_` when any key is present: all or
  // nothing.
  bool UpdateContainer(py::handle dictParams_, bool bShallowCopy_ = true, bool bOverwrite_ = true);
  // Hands the container out (itself, not a copy); the payload keeps none. The switch stays.
  py::object DetachContainer();
  py::object container() const { return f_.Get(kCont); }
  py::object FieldValue(Field i_) const { return f_.Get(i_); }

  // With the switch on, the runtime objects among the values are cleaned up (an
  // owner-protected one through its own pass) and the container is emptied; with it off
  // the container is only dropped.
  void _CleanUp() override;
  // The payload has no text form of its own.
  std::string _ToString() override { return std::string(); }

  // The state a pickle of this payload carries, taken without one where it is plain: a copy
  // of the container (`PlainCopyOf`, exactly a dictionary) and the switch (none or a
  // boolean), while not cleaned up; false (nothing set) otherwise. Runs no Python code.
  bool PlainState(py::object& cont_, py::object& switch_) const;
  // A payload as the unpickling of that state makes one (the binding's trampoline object),
  // over its own copy of `cont_`.
  static std::shared_ptr<_CoreCargo> FromPlainState(py::handle cont_, py::handle switch_);

  // The container itself in place of `PlainState`'s copy, taken off the payload: while the
  // payload is not cleaned up, its switch a boolean or none, and its container exactly a
  // dictionary of plain immutable keys and values that nothing but the payload holds (no
  // copy can tell it from the payload's own then); null (nothing changed) otherwise. The
  // payload holds no container until `PutBackContainer` gives it back.
  py::object TakePlainContainer(py::object& switch_);
  // A container `TakePlainContainer` took, given back to the payload while it still holds
  // none and is not cleaned up; false (`cont_` dropped) otherwise.
  bool PutBackContainer(py::object cont_);

  // Cleaned up and holding no container: a payload that a stock may keep for the next one.
  bool Emptied() const { return _isCleanedUp() && f_.IsNone(kCont); }
  // Such a payload filled again, live: as the constructor fills one from `cont_` (none or a
  // dictionary, shallow copied), or as `FromPlainState` from a plain state.
  void Refill(py::handle cont_, bool bSkipSerDes_);
  void RefillPlain(py::handle cont_, py::handle switch_);

  // The state that a pickle carries: container, switch and the cleaned-up mark.
  py::tuple SaveState() const;
  void RestoreState(py::tuple state_);

 private:
  pyx::RefFields<kFieldCount> f_;
};

// A copy of `obj_` equal to what a round trip through the host's pickle gives, made without
// one, as a new reference, or null (no error set) where `obj_` holds anything else: values
// of the host's plain immutable kinds (none, bool, int, float, str, bytes, and tuples and
// frozensets of those) are shared; dictionaries and lists of exactly the host's classes are
// copied, each met once (a container held twice, or within itself, and nesting deeper than
// a few dozen levels go to the pickle, which keeps them as they are). Dictionary keys must
// be plain immutable values. Runs no Python code (hashes of plain values only).
PyObject* PlainCopyOf(PyObject* obj_);

}  // namespace qyr
