// What the fault reporter does with the log manager's store (logging/journalhubstore.hpp),
// which stands above the error handling: give back what a request held (its subsequent
// exception, its pending task id, its API lock) and print a fatal entry that no task error
// record keeps. The store fills the table when the core library loads (a static object of
// journalhubstore.cpp); each entry calls the runtime's store in C++ and a stand-in by name.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::hubstoreport {

struct Table {
  // The store's subsequent exception, set to none in the store. Throws what the store raises.
  py::object (*takeSubSeqXcp)(py::handle store_) = nullptr;
  void (*clearPendingTaskID)(py::handle store_) = nullptr;
  void (*unlockApi)(py::handle store_) = nullptr;
  void (*print)(py::handle store_, py::handle entry_) = nullptr;
};

// The one table of the process (in the core library, so every module sees the same).
Table& Get() noexcept;

}  // namespace qyr::hubstoreport
