#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/kbiport.hpp"

namespace qyr::kbiport {

namespace {
// Filled before any Python runs; read only.
Booker gBooker = nullptr;
}  // namespace

void Fill(Booker booker_) { gBooker = booker_; }

int64_t Book(std::string_view wngMsg_) { return gBooker ? gBooker(wngMsg_) : 0; }

}  // namespace qyr::kbiport
