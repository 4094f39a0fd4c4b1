// The API entry `_CoreGateRoot`, in the form its callers need so far: whether the
// framework is available to the front end's requests.
#pragma once

namespace qyr::coregateroot {

// Whether an API connector is published at the access point.
bool FwApiIsFwAvailable();

}  // namespace qyr::coregateroot
