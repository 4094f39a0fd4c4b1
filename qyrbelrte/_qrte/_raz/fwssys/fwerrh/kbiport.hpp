// A Ctrl+C that the error intake meets is booked with the runtime's common state
// (`_CoreCommons::_BookKBI`, on the interfaces floor, which warns through the logging) through
// this port; that file fills it when the core library loads. Needs the GIL.
#pragma once

#include <cstdint>
#include <string_view>

namespace qyr::kbiport {

using Booker = int64_t (*)(std::string_view wngMsg_);

void Fill(Booker booker_);

// Books one with the warning `wngMsg_`; the count so far (0 before the port is filled).
int64_t Book(std::string_view wngMsg_);

}  // namespace qyr::kbiport
