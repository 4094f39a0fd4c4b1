// The text database: the runtime's texts by text identifier, stored enciphered
// (AES-GCM); a text is deciphered at its first look-up and kept with its store.
//
// `_CoreWordingVault::GetText` is the one way to a text. It is thread-safe, creates the
// text store once (at the first look-up, or when the start-up asks for it) and never
// fails: when there is no text to give (no store, a missing or undecipherable text) it
// writes a diagnostic and answers the identifier's name.
//
// The text database writes its own diagnostics, plain literal texts, straight to
// standard output through `_TDBPrint`; it does not use the logging front.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.hpp"

namespace qyr {

// Creation status of the text store (one value per process).
enum class _ETextDBCreateStatus : int32_t {
  eTDBIdle = 0,       // no store, none tried (or a re-creation after destruction admitted)
  eTDBCreated = 1,    // the one store exists and answers look-ups
  eTDBFailed = 2,     // creation failed; never tried again in this process
  eTDBDestroyed = 3,  // destroyed; created again only on an explicit re-creation request
};

// Writes one diagnostic of the text database and a line feed to standard output
// (the host's sys.stdout when the calling thread holds the GIL, else file descriptor 1).
void _TDBPrint(const std::string& msg_);

// The text store: the stored text of every identifier as the table of stored texts
// provides it. One valid store at a time; no retry after a failed creation; no
// re-creation after destruction unless asked for. It deciphers nothing.
class _FwTextDB {
 public:
  using Entry = std::optional<std::string>;
  using Entries = std::vector<Entry>;

  // Constructs a store under the rules of the creation status (the answer may be invalid).
  static std::shared_ptr<_FwTextDB> _New(bool bRelMode_ = true, bool bReCreate_ = false);
  // Constructs a store and answers the one store of the class, or null.
  static std::shared_ptr<_FwTextDB> _CreateDB(bool bRelMode_ = true, bool bReCreate_ = false);
  static void _DestroyDB();
  static _ETextDBCreateStatus _GetCreateStatus();

  bool _IsFwTextAvailable(_ECoreWordingKey fwTxtID_) const;
  // The stored entry of an identifier (a missing one is reported).
  Entry _GetFwText(_ECoreWordingKey fwTxtID_) const;
  // The look-up with an object that is not a text identifier, named by its type: reported;
  // answers the entry of eInvalidText in release mode, else none.
  Entry _GetFwTextByInvalidID(const std::string& typeName_) const;
  void _Destroy(bool onFailure_ = false);
  int _dbSize() const;
  bool _isInvalid() const;
  // A copy of the entries, indexed by identifier value; none on an invalid store.
  std::optional<Entries> _fwTextList() const;
  // The entries as the store's own Python list: the same list at every call while the
  // store is valid, emptied in place by its destruction; none on an invalid store. Needs
  // the GIL.
  py::object _fwTextListPy();

 private:
  friend struct _FwTextDBAccess;
  _FwTextDB() = default;

  // Guarded by the text database's lock. The entries hold one slot per identifier value,
  // so a gap in the table never shifts another identifier's text.
  std::optional<int64_t> s_;                 // entries taken from the table
  std::optional<bool> bR_;                   // release-mode flag
  std::shared_ptr<const Entries> at_;        // null: invalid store
  std::optional<std::vector<int>> am_;       // values the table lacks
  std::unique_ptr<pyx::AnyThreadRef> list_;  // the Python list, once asked for
};

struct _CoreWordingVault {
  // The text of an identifier; never fails (see the file comment).
  static std::string GetText(_ECoreWordingKey fwTxtID_);
  // GetText filled with positional arguments ("{}" / "{N}").
  static std::string FormatText(_ECoreWordingKey fwTxtID_, const std::vector<std::string>& args);
  // GetText filled by the host's str.format with `args` (GIL held); a value keeps its own
  // text form, also one that is no valid UTF-8.
  static py::str FormatTextPy(_ECoreWordingKey fwTxtID_, const std::vector<py::object>& args);
  // For names that the runtime keeps fixed in its code (hook names, attribute keys): a
  // text that differs from the fixed name is warned about (RuntimeWarning); the runtime
  // goes on with the fixed name. Needs the GIL; raises when warnings are errors.
  static void CheckFixedText(_ECoreWordingKey fwTxtID_, const char* fixed_);
  // The look-up with an object that is not a text identifier (Python callers): reported,
  // answered with the text of eInvalidText.
  static std::string GetTextByInvalidID(const std::string& typeName_);

  static bool IsTextAvailable(_ECoreWordingKey fwTxtID_);
  static _ETextDBCreateStatus GetCreateStatus();
  // Creates the store unless it exists, failed, or was destroyed without bReCreate_;
  // answers whether a store exists afterwards.
  static bool _CreateDB(bool bRelMode_ = true, bool bReCreate_ = false);
  static void _DestroyDB();
  // (first look-up, last creation attempt), wall-clock microseconds since the epoch.
  static std::pair<std::optional<int64_t>, std::optional<int64_t>> _GetDBTimestamps();
  // (package root directory, installed-package flag), or (none, none) when the root
  // cannot be identified (reported).
  static std::pair<std::optional<std::string>, std::optional<bool>> _GetQyrbelRootAbsPath();
  // Deciphers one stored text; none with the cause in `error_` when it cannot.
  // Pure C++: callable without the GIL.
  static std::optional<std::string> _HexDecode(_ECoreWordingKey fwTxtID_, std::string_view hexTxt_,
                                               std::string* error_ = nullptr);

  // The parts of GetText, for callers that release the GIL while deciphering:
  // the stored (enciphered) text (creating the store first when it is idle), or none;
  static std::optional<std::string> _FetchStoredText(_ECoreWordingKey fwTxtID_);
  // the diagnostic of a text that did not decipher;
  static void _ReportUndecipherable(_ECoreWordingKey fwTxtID_, const std::string& error_);
  // the answer when there is no text to give: the identifier's name.
  static std::string _FallbackText(_ECoreWordingKey fwTxtID_);
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ETextDBCreateStatus)
