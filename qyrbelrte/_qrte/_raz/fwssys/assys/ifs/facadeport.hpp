// The facades the application receives from the runtime (a message in its callback, a
// payload, a task error, a child process's failure) are the gate's classes, made by the
// gate's module two floors up. The parts below make them through this table, which that
// module fills when it loads; a use before then loads it (how, the gate's own file says when
// the core library loads), so a lower module used alone behaves as with the gate loaded.
// Read and filled with the GIL held.
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::letterview {
struct PlainPayload;
}

namespace qyr::facadeport {

struct Makers {
  // The message facade a callback receives; its detach after the callback, by any holder or
  // by its last one (which may keep the facade for the next message).
  py::object (*message)(py::handle msg_) = nullptr;
  void (*detachMessage)(py::handle xm_) = nullptr;
  void (*detachLastMessage)(py::object xm_) = nullptr;
  py::object (*payload)(py::handle cont_, py::handle bSkipSerDes_) = nullptr;
  py::object (*taskError)(py::handle terr_) = nullptr;
  py::object (*childFailure)(py::handle xcp_) = nullptr;
  // The gate's payload facade read, given back and copied in C++ by the send's checks, the
  // clean-ups and the dispatch (the gate's `gateletters` says what each answers).
  bool (*isOwnPayload)(py::handle pld_) = nullptr;
  bool (*ownPayloadAnswers)(py::handle pld_, bool& valid_, int64_t& count_) = nullptr;
  bool (*ownPayloadSwitches)(py::handle pld_, bool& marshal_, bool& custom_) = nullptr;
  py::object (*takeBackContainer)(py::handle pld_, bool& taken_) = nullptr;
  letterview::PlainPayload (*plainPayloadOf)(py::handle pld_) = nullptr;
  letterview::PlainPayload (*takePlainPayload)(py::handle pld_, bool& taken_) = nullptr;
  void (*putBackPlainPayload)(py::handle pld_, const letterview::PlainPayload& taken_) = nullptr;
  py::object (*payloadFromPlain)(const letterview::PlainPayload& pld_) = nullptr;
};

void Fill(const Makers& makers_);
// Loads the module that fills the table: given by the gate's file when the core library
// loads, so the parts below need not name it.
void FillLoader(void (*load_)());

namespace detail {
extern Makers gMakers;
// Loads the gate's module, which fills the table; raises when it did not.
void Load();
}  // namespace detail

// One test of a pointer on the send path, the table then called through.
inline const Makers& Get() {
  if (__builtin_expect(detail::gMakers.message == nullptr, 0)) detail::Load();
  return detail::gMakers;
}

}  // namespace qyr::facadeport
