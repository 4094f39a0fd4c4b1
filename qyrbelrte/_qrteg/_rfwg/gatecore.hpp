// The API gate's factories (least form): `_HMCTX`, the factory of the task-exception
// facade, `_HMCTE`, the factory of the task-error facade, `_HMCM`, the factory of the
// message facade, and `_HMCP`, the factory of the payload facade.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::gatecore {

// The front end's task exception (`_XTskXcp`, an `ITaskException`) wrapping `txcp_`.
py::object _HMCTX(py::handle txcp_);

// The front end's task error (`_XTaskError`, an `ITaskError`) wrapping `terr_`, the error
// value of an application task.
py::object _HMCTE(py::handle terr_);

// The message facade (`_XMessage`, an `IMessage`) that an application callback receives
// for the API-level framework message `msg_`.
py::object _HMCM(py::handle msg_);

// The front end's payload (`_XPayload`, an `IXPayload`) built around the container `cont_`
// (a new empty one for none); `bSkipSerDes_`: the payload travels unserialised.
py::object _HMCP(py::handle cont_ = py::none(), bool bSkipSerDes_ = false);

}  // namespace qyr::gatecore
