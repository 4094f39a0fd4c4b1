// The header of an application-level message: a facade over one framework header that
// translates the front end's ids (`EXmsgPredefinedID`) into the framework's own at
// construction (`DontCare` into the don't-care members, `Broadcast` into the broadcast to
// application tasks) and answers the front end's `DontCare` again for a don't-care cluster
// or label. Every other query is the framework header's.
//
// No lock: nothing changes the facade between its construction and its clean-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corelettertop.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

class _XMsgHeaderImpl : public _ICoreLetterHeader {
 public:
  // The one field, the framework header.
  enum Field : size_t { kHeader, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__h"};

  // Refused ids are reported (VFE_00515 for a sender that is no integer, VFE_00516 for a
  // framework member, VFE_00517 for a predefined receiver other than `DontCare` and
  // `Broadcast`), as is a
  // framework header that its checks refuse; a refused facade is invalid and cleaned up.
  // With `cloneBy_` (a valid facade) the facade wraps a copy of its framework header and
  // the ids are not used; anything else there leaves it invalid, without a report.
  _XMsgHeaderImpl(py::handle clusterID_, py::handle labelID_, py::handle receiverID_, py::handle senderID_,
                  bool bInternal_ = false, py::handle cloneBy_ = py::none());
  // An empty facade that a restore fills (unpickling).
  struct RestoreTag {};
  explicit _XMsgHeaderImpl(RestoreTag) {}

  // What the constructor does, on a facade that is live and empty (a restore's start), or
  // on a live one whose record was never shown to Python (a message kept whole: the record
  // is refilled in place).
  void Build(py::handle clusterID_, py::handle labelID_, py::handle receiverID_, py::handle senderID_,
             bool bInternal_ = false, py::handle cloneBy_ = py::none());

  bool isValid() const { return Valid() != nullptr; }
  // The framework header as held (its Python object made at the first read, see `lazy_`).
  py::object FieldValue(Field) const { return Header(); }
  // The framework header that the facade made or was given as exactly the runtime's class
  // and whose Python object is not asked for yet, else null (then the field holds it).
  std::shared_ptr<_CoreLetterHeader> Unshown() const { return h_.IsNone(kHeader) ? lazy_ : nullptr; }
  // Takes `header_` (exactly the runtime's class, not shown to Python yet) as its framework
  // header: a restore of a copy that holds it, without its Python object.
  void Adopt(std::shared_ptr<_CoreLetterHeader> header_);
  // Cleaned up and holding nothing (what a restore starts from).
  bool Emptied() const {
    return _isCleanedUp() && !lazy_ && !own_.load(std::memory_order_acquire) && h_.IsNone(kHeader);
  }
  // The framework header record that the last clean-up emptied where nothing else held
  // it (cleaned up), for a restore of this facade to fill again; else null.
  std::shared_ptr<_CoreLetterHeader> TakeSpare() { return std::move(spare_); }
  // A query of the framework header; false while the facade is invalid.
  bool Query(bool (_CoreLetterHeader::*query_)() const) const;
  // An id of the framework header, with `DontCare` for a don't-care cluster or label;
  // none while the facade is invalid.
  py::object Id(_CoreLetterHeader::Field i_) const;

  // Both valid facades over equal framework headers.
  bool Equals(py::handle other_) const;
  // The framework header's hash; none while invalid (it has no hash value then).
  std::optional<int64_t> Hash() const;
  // A valid copy over a copy of the framework header, or null.
  std::shared_ptr<_XMsgHeaderImpl> Clone() const;

  // The text form (or only its values), none while invalid.
  std::optional<std::string> ToText(bool bValuesOnly_) const;
  std::string _ToString() override { return ToText(false).value_or(std::string()); }
  void _CleanUp() override;

  py::tuple SaveState() const;
  void RestoreState(py::tuple state_);

 private:
  // The clone path: a copy of the framework header of `src_` (a valid facade), else the
  // facade cleans itself up.
  void CloneFrom(const _XMsgHeaderImpl* src_);
  // The framework header while it is valid, else null.
  _CoreLetterHeader* Valid() const;
  // Holds `h_` as the framework header (and its C++ record where it is exactly the runtime's).
  void Hold(py::object header_);
  // The framework header's Python object (made from `lazy_` at the first read).
  py::object Header() const;

  pyx::RefFields<1> h_;
  // The framework header this facade made (or a copy was given) while the field is empty:
  // most messages are sent, delivered and cleaned up without Python asking for their
  // framework header, so its Python object is made only when asked for (`Header`). Kept
  // until the clean-up; read and set under the GIL.
  mutable std::shared_ptr<_CoreLetterHeader> lazy_;
  // See `TakeSpare`; never shown to Python. Under the GIL.
  std::shared_ptr<_CoreLetterHeader> spare_;
  // The record of the framework header while `h_` holds one of exactly the runtime's class
  // (read about thirty times per message); cleared before the field lets go of it.
  std::atomic<_CoreLetterHeader*> own_{nullptr};
};

// `obj_.CleanUp()` of a message part (a header, a message): in C++ while the object's class
// keeps T's own clean-up (which reaches a Python `_CleanUp` override through the virtual, as
// the binding does), by name otherwise. Needs the GIL.
template <class T>
void CleanUpPart(py::handle obj_) {
  static const pyx::Hop<T> hop{"CleanUp"};
  if (T* p = hop.Native(obj_)) {
    static_cast<_AORoot&>(*p).CleanUp();
    return;
  }
  pyx::Attr(obj_, hop.name())();
}

// The Python object of a message part of exactly T that was made just now and was never
// shown to Python (no Python object can exist for it): the binding's cast of its holder
// without the search for an existing object of that address. Anything that may have been
// shown already takes `pyx::CastNew`. Needs the GIL.
template <class T>
py::object ShowNew(const std::shared_ptr<T>& p_) {
  const py::detail::type_info* ti = pyx::detail::InfoOf<T>();
  if (!ti) return pyx::CastNew(p_);
  auto inst = py::reinterpret_steal<py::object>(pyx::detail::NewInstance(ti));
  auto* w = reinterpret_cast<py::detail::instance*>(inst.ptr());
  // What the binding's cast does for an object it takes over: the value, then the holder.
  pyx::detail::ValueAndHolder(w, ti).value_ptr() = p_.get();
  w->owned = true;
  ti->init_instance(w, &p_);
  return inst;
}

}  // namespace qyr
