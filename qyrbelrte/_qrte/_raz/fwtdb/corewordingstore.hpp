// The table of stored texts: one enciphered text (hexadecimal ciphertext followed by its
// tag) per text identifier, generated at build time from corewordings.txt.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.hpp"

namespace qyr::corewordingstore {

// Identifier value -> stored text, or none where the table holds no text.
using WordingTable = std::map<int, std::optional<std::string>>;

// A new, complete copy of the table at every call (its receiver may empty it).
WordingTable _LoadWordingTable();

// Replaces the table that the loader hands out (tools and tests); none restores the
// table built into the runtime. Takes effect at the next creation of the text store.
void _SetWordingTableOverride(std::optional<WordingTable> table_);

}  // namespace qyr::corewordingstore
