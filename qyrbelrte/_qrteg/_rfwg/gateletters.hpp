// Message objects handed to the front end (module order: payload, header, message):
// - `_XPayload` (an `IXPayload`): the payload an application attaches to a message, over
//   one runtime payload (`_CoreCargo`) that it makes from the container it is given and is
//   the only holder of; invalid (neutral answers, no report) while messaging is disabled,
//   for a container that is not a dictionary, and for good once its container is detached.
//   It pickles (message dumps carry it).
// - `_XMessageHeader` (an `IMessageHeader`): the header of a received message, answering
//   from the wrapped header while that is valid and until it is detached.
// - `_XMessage` (an `IMessage`): a received API-level message as the task's message callback
//   sees it; it makes its header facade once, reads id and payload from the message at each
//   query, and is detached (with its header facade) by the run loop after the callback.
// None of them takes a lock: each query reads each field once, so a detach on another
// thread gives either the attached answer or the neutral one. The text form of an empty or
// stale message or header is "" (a none would make `str()` raise).
#pragma once

#include <cstdint>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::gateletters {

// Makes the classes in module `module_`; the message facade makes its header facade of
// class `header_`.
py::object MakeXPayloadClass(const std::string& module_);
py::object MakeXMessageHeaderClass(const std::string& module_);
py::object MakeXMessageClass(const std::string& module_, py::handle header_);
// A message facade of class `cls_` over `xm_`: made in C++ while `cls_` is the class made
// here with its own `__init__` (the same object its call gives), else by calling `cls_`.
py::object NewXMessage(py::handle cls_, py::handle xm_);
// The run loop's detach of a facade after its callback: the facade's own `_Detach` in C++
// while `xm_` is exactly the class made here and that class keeps it, else its `_Detach()`.
void DetachXMessage(py::handle xm_);
// The same detach by the facade's last holder (the run loop after the callback): a facade of
// the class made here that it detached in C++ and nothing else holds is made fresh for the
// next message instead of freed.
void DetachLastXMessage(py::object xm_);

// A payload facade of class `cls_` made from `args_` (a tuple) and `kwargs_` (a dictionary)
// as the class's call makes it: in C++ while `cls_` is the class made here with its own
// `__init__` and the arguments are at most its two positional ones; else empty (the caller
// calls the class).
py::object NewXPayload(py::handle cls_, py::handle args_, py::handle kwargs_);
// `pld_.isValidPayload`: in C++ for the class made here while it keeps its own, else by name.
bool IsValidXPayload(py::handle pld_);

// A send's reads of a payload facade of exactly the class made here while the class keeps its
// own queries: `isValidPayload` and `numParameters`; false where they are asked by name.
bool OwnPayloadAnswers(py::handle pld_, bool& valid_, int64_t& count_);
// A payload facade of exactly the class made here, which keeps its own members.
bool IsOwnPayload(py::handle pld_);
// Its `isMarshalingRequired` and `isCustomMarshalingRequired` in C++ while `IsOwnPayload`;
// false where they are asked by name.
bool OwnPayloadSwitches(py::handle pld_, bool& marshal_, bool& custom_);
// What a message's clean-up does with its payload: one that needs marshalling and is of the
// front end's payload class (`IXPayload`) gives its container back (`DetachContainer`), which
// is answered (`taken_` true); any other is left as it is (none answered). In C++ for the
// facade class made here while it keeps its own two members, by name otherwise.
py::object TakeBackContainer(py::handle pld_, bool& taken_);

// The state a pickle of `pld_` carries (a facade of exactly the class made here, or a runtime
// payload of exactly its class), taken in C++ where its values are plain
// (`_CoreCargo::PlainState`) while both classes pickle the host's default way and are found
// where the unpickling looks them up; else empty (the caller pickles). Needs the GIL; runs
// no Python code.
letterview::PlainPayload PlainPayloadOf(py::handle pld_);
// The same state with the container taken off the payload in place of its copy where nothing
// but the payload holds it and its values are plain immutable ones (`taken_` then true;
// `_CoreCargo::TakePlainContainer`), else as `PlainPayloadOf` answers it. A send that took it
// and was refused gives it back (`PutBackPlainPayload`); one that went lets the payload go as
// its clean-up does (`TakeBackContainer`).
letterview::PlainPayload TakePlainPayload(py::handle pld_, bool& taken_);
void PutBackPlainPayload(py::handle pld_, const letterview::PlainPayload& taken_);
// The payload an unpickling of that state makes, over its own copy of the container.
py::object PayloadFromPlain(const letterview::PlainPayload& pld_);

}  // namespace qyr::gateletters
