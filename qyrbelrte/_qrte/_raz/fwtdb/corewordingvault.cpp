#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/modes.h>
#include <openssl/opensslv.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <type_traits>

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingstore.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/wordingkeyfile.hpp"
#include "qyrbelrte/_qrte/pyx/pyxclock.hpp"

namespace qyr {

namespace {

constexpr const char* kVaultModule = "qyrbelrte._qrte._raz.fwtdb.corewordingvault";
constexpr const char* kKeyFileName = "corewordings.key";

// Diagnostics of the store, written word for word.
constexpr const char* kMsgSingleton = "[FwTDB] Violation against singleton of text DB.\n";
constexpr const char* kMsgNoRetry = "[FwTDB] Violation against no-retry of failed attempts to create text DB.\n";
constexpr const char* kMsgNoReCreate = "[FwTDB] Violation against no-recreation after destroy text DB.\n";
constexpr const char* kMsgUnexpected = "[FwTDB] Unexpected fatal error while trying to create text DB.\n";
constexpr const char* kMsgFailed = "[FwTDB] Failed to create text DB.\n";
constexpr const char* kMsgInvalidID = "[FwTDB] Invalid fw text id object: ";
constexpr const char* kMsgMissing = "[FwTDB] Missing text for passed in id: ";
constexpr const char* kMsgUndecipherable = "[FwTDB] Failed to decipher text for passed in id: ";
constexpr const char* kMsgNoRoot = "Non-existing qyr root path: ";
constexpr const char* kMsgBadRoot = "Unexpected path while trying to identify qyr root path: ";

// Package layout: the engine's deliverable lies four directories below the package root.
constexpr const char* kRootDirName = "qyrbelrte";
constexpr const char* kSourceTreeParent = "src";
constexpr int kRootDepth = 4;

using Diags = std::vector<std::string>;

// Everything below is guarded by Lock(), a leaf: nothing under it calls Python or
// prints; diagnostics are collected and written after it is released.
struct State {
  _ETextDBCreateStatus st = _ETextDBCreateStatus::eTDBIdle;
  std::shared_ptr<_FwTextDB> theDB;  // the one store of the class
  std::shared_ptr<_FwTextDB> txtDB;  // the store the engine created
  std::optional<int64_t> createTs;
  std::optional<int64_t> firstFetchTs;
  // The texts of theDB deciphered so far, by identifier value: a text is deciphered once
  // per store (the stored texts of a store never change), and dropped with the store.
  std::vector<std::optional<std::string>> plain;
};

std::mutex& Lock() {
  static auto* m = new std::mutex();
  static auto* fork = new pyx::ForkLock<std::mutex>(*m, pyx::EForkLock::eWhole);
  (void)fork;
  return *m;
}
State& S() {
  static auto* s = new State();
  return *s;
}

// Python lists of destroyed stores, emptied once Lock() is left (emptying may run Python code).
std::vector<std::unique_ptr<pyx::AnyThreadRef>>& DroppedLists() {
  static auto* v = new std::vector<std::unique_ptr<pyx::AnyThreadRef>>();
  return *v;
}

// Empties the lists of destroyed stores in place. Call without Lock() held.
void EmptyDroppedLists() {
  std::vector<std::unique_ptr<pyx::AnyThreadRef>> lists;
  {
    std::lock_guard<std::mutex> g(Lock());
    lists.swap(DroppedLists());
  }
  if (lists.empty() || !pyx::detail::PythonUsable()) return;
  pyx::UnderGil([&] {
    for (auto& l : lists)
      if (l && !l->empty() && PyList_SetSlice(l->ptr(), 0, PY_SSIZE_T_MAX, nullptr) < 0) PyErr_Clear();
  });
}

void PrintAll(const Diags& d) {
  for (const auto& msg : d) _TDBPrint(msg);
}

// Runs `step(diags)` with Lock() held, then writes the diagnostics it collected; answers
// what the step answers.
template <class Step>
auto LockedStep(Step&& step) {
  Diags d;
  std::unique_lock<std::mutex> g(Lock());
  if constexpr (std::is_void_v<decltype(step(d))>) {
    step(d);
    g.unlock();
    PrintAll(d);
  } else {
    auto r = step(d);
    g.unlock();
    PrintAll(d);
    return r;
  }
}

// The runtime's tick clock, so that these stamps line up with the key-performance book.
int64_t GetCurTicksUS() { return pyx::clock::TicksUS(); }

std::string CompactName(_ECoreWordingKey k) {
  const char* n = WordingKeyName(k);
  return *n ? std::string(n + 1) : std::to_string(static_cast<int>(k));
}

bool InRange(_ECoreWordingKey k) {
  int v = static_cast<int>(k);
  return v >= 0 && v < kNumWordingKeys;
}

// ---- paths (the host's posix path rules) -------------------------------------------

std::string NormPath(const std::string& p) {
  if (p.empty()) return ".";
  std::string n = std::filesystem::path(p).lexically_normal().string();
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  return n.empty() ? "." : n;
}

std::string DirName(const std::string& p) {
  size_t i = p.rfind('/');
  std::string head = i == std::string::npos ? std::string() : p.substr(0, i + 1);
  if (!head.empty() && head.find_first_not_of('/') != std::string::npos)
    while (head.size() > 1 && head.back() == '/') head.pop_back();
  return head;
}

std::string BaseName(const std::string& p) {
  size_t i = p.rfind('/');
  return i == std::string::npos ? p : p.substr(i + 1);
}

// The directory of the core library, where the package root lies.
std::string CoreLibDir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&CoreLibDir), &info) == 0 || !info.dli_fname) return std::string();
  std::filesystem::path p(info.dli_fname);
  std::error_code ec;
  if (p.is_relative()) p = std::filesystem::absolute(p, ec);
  return DirName(NormPath(p.string()));
}

// The file of the engine's deliverable as the host reports it (the module's __file__),
// or, without the GIL or before the module is loaded, where the package puts it.
std::string EngineFilePath() {
  if (pyx::HoldsGil() && !_Py_IsFinalizing()) {
    py::error_scope keep;
    PyObject* mod = PyDict_GetItemString(PyImport_GetModuleDict(), kVaultModule);  // borrowed
    if (mod) {
      PyObject* f = PyObject_GetAttrString(mod, "__file__");
      std::string path;
      bool ok = false;
      if (f && PyUnicode_Check(f)) {
        Py_ssize_t n = 0;
        const char* s = PyUnicode_AsUTF8AndSize(f, &n);
        if (s) { path.assign(s, static_cast<size_t>(n)); ok = true; }
      }
      Py_XDECREF(f);
      PyErr_Clear();
      if (ok) return path;
    }
  }
  return CoreLibDir() + "/_qrte/_raz/fwtdb/corewordingvault.so";
}

// ---- key material ------------------------------------------------------------------

namespace wkf = wordingkeyfile;

// The texts are deciphered with the cipher library's block and mode functions: its
// high-level interface would first build every cipher method of its default provider (a
// one-time cost many times that of deciphering all the texts a start reads).
// Those functions are marked outdated in this version of the library, not withdrawn.
//
// The library is loaded with the first text deciphered, not with the runtime: the import
// reads no text, and a loaded cipher library holds more than a megabyte of the process's
// resident memory.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define QYR_CIPHER_STR2(x) #x
#define QYR_CIPHER_STR(x) QYR_CIPHER_STR2(x)
constexpr const char* kCipherLib = "libcrypto.so." QYR_CIPHER_STR(OPENSSL_VERSION_MAJOR);
#undef QYR_CIPHER_STR
#undef QYR_CIPHER_STR2

struct CipherLib {
  decltype(&OPENSSL_init_crypto) init = nullptr;
  decltype(&AES_set_encrypt_key) setKey = nullptr;
  decltype(&AES_encrypt) encrypt = nullptr;
  decltype(&CRYPTO_gcm128_new) gcmNew = nullptr;
  decltype(&CRYPTO_gcm128_setiv) gcmSetIv = nullptr;
  decltype(&CRYPTO_gcm128_decrypt) gcmDecrypt = nullptr;
  decltype(&CRYPTO_gcm128_finish) gcmFinish = nullptr;
  decltype(&CRYPTO_gcm128_release) gcmRelease = nullptr;
  std::string error;  // why it could not be loaded; empty once loaded
};

// Loaded once per process, by the first caller (kept to the end: never closed).
const CipherLib& Cipher() {
  static const CipherLib* lib = [] {
    auto* c = new CipherLib();
    void* h = dlopen(kCipherLib, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = dlerror();
      c->error = std::string(kCipherLib) + ": " + (e ? e : "not loaded");
      return c;
    }
    bool all = true;
    auto sym = [&](auto& fn_, const char* name_) {
      fn_ = reinterpret_cast<std::remove_reference_t<decltype(fn_)>>(dlsym(h, name_));
      all = all && fn_ != nullptr;
    };
    sym(c->init, "OPENSSL_init_crypto");
    sym(c->setKey, "AES_set_encrypt_key");
    sym(c->encrypt, "AES_encrypt");
    sym(c->gcmNew, "CRYPTO_gcm128_new");
    sym(c->gcmSetIv, "CRYPTO_gcm128_setiv");
    sym(c->gcmDecrypt, "CRYPTO_gcm128_decrypt");
    sym(c->gcmFinish, "CRYPTO_gcm128_finish");
    sym(c->gcmRelease, "CRYPTO_gcm128_release");
    // The library frees its state in an atexit handler, under C++ callers that still look up
    // texts without the GIL on daemon threads while the process exits: it keeps its state to
    // the end (unless another module of the process set it up first).
    if (!all || c->init(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
      *c = CipherLib();
      c->error = std::string(kCipherLib) + ": not usable";
    }
    return c;
  }();
  return *lib;
}

struct LoadedKey : wkf::KeyMaterial {
  bool ok = false;
  std::string error;
  AES_KEY aes{};  // the key's schedule, made once; read-only after
};

bool ScheduleKey(LoadedKey& km_) {
  return Cipher().setKey(km_.key.data(), static_cast<int>(km_.key.size() * 8), &km_.aes) == 0;
}

// AES-GCM: false where the tag does not match or the library refuses.
bool GcmDecipher(const LoadedKey& km_, const std::vector<unsigned char>& iv_, const unsigned char* in_, size_t len_,
                 const unsigned char* tag_, unsigned char* out_) {
  const CipherLib& c = Cipher();
  GCM128_CONTEXT* gcm = c.gcmNew(const_cast<AES_KEY*>(&km_.aes), reinterpret_cast<block128_f>(c.encrypt));
  if (!gcm) return false;
  c.gcmSetIv(gcm, iv_.data(), iv_.size());
  const bool ok = c.gcmDecrypt(gcm, in_, out_, len_) == 0 && c.gcmFinish(gcm, tag_, 16) == 0;
  c.gcmRelease(gcm);  // cleansed by the library
  return ok;
}
#pragma GCC diagnostic pop

// Key material and deciphered texts are wiped where they are let go (never optimised out).
void Cleanse(void* p_, size_t n_) { explicit_bzero(p_, n_); }

// Reads the key file that the build installs beside the module.
LoadedKey* LoadKeyMaterial() {
  auto* km = new LoadedKey();
  if (const std::string& why = Cipher().error; !why.empty()) {
    km->error = why;
    return km;
  }
  std::string path = CoreLibDir() + "/_qrte/_raz/fwtdb/" + kKeyFileName;
  auto fail = [&](const std::string& why) {
    km->error = path + ": " + why;
    return km;
  };
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096) {
    close(fd);
    return fail("not a key file");
  }
  std::string content(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < content.size()) {
    ssize_t r = read(fd, content.data() + got, content.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  content.resize(got);

  // The nonce base is checked against each identifier at deciphering.
  wkf::KeyFileFault fault = wkf::ParseKeyFile(content, *km, 0xFFFFFFFFu);
  Cleanse(content.data(), content.size());
  if (fault != wkf::KeyFileFault::eNone) {
    Cleanse(km->key.data(), km->key.size());
    km->key.clear();
    switch (fault) {
      case wkf::KeyFileFault::eMalformedLine: return fail("malformed line");
      case wkf::KeyFileFault::eBadKey: return fail("bad key");
      case wkf::KeyFileFault::eBadNoncePrefix: return fail("bad nonce prefix");
      case wkf::KeyFileFault::eBadNonceBase: return fail("bad nonce base");
      default: return fail("incomplete key material");
    }
  }
  if (!ScheduleKey(*km)) {
    Cleanse(km->key.data(), km->key.size());
    km->key.clear();
    return fail("bad key");
  }
  km->ok = true;
  return km;
}

// The key-material holder, read once per process (never released).
const LoadedKey& GetKeyMaterial() {
  static const LoadedKey* km = LoadKeyMaterial();
  return *km;
}

}  // namespace

// ---- the store ---------------------------------------------------------------------

// The store's steps, run with Lock() held.
struct _FwTextDBAccess {
  static void Destroy(_FwTextDB& db, bool onFailure) {
    State& s = S();
    if (!db.at_) return;
    if (db.am_) db.am_->clear();
    if (db.list_) DroppedLists().push_back(std::move(db.list_));
    db.at_.reset();
    db.bR_.reset();
    db.am_.reset();
    s.theDB.reset();
    s.plain.clear();
    if (!onFailure) s.st = _ETextDBCreateStatus::eTDBDestroyed;
  }

  static std::shared_ptr<_FwTextDB> Construct(bool bRelMode, bool bReCreate, Diags& d) {
    State& s = S();
    std::shared_ptr<_FwTextDB> db(new _FwTextDB());
    switch (s.st) {
      case _ETextDBCreateStatus::eTDBCreated: d.emplace_back(kMsgSingleton); return db;
      case _ETextDBCreateStatus::eTDBFailed: d.emplace_back(kMsgNoRetry); return db;
      case _ETextDBCreateStatus::eTDBDestroyed:
        if (!bReCreate) { d.emplace_back(kMsgNoReCreate); return db; }
        s.st = _ETextDBCreateStatus::eTDBIdle;
        break;
      case _ETextDBCreateStatus::eTDBIdle: break;
    }
    corewordingstore::WordingTable table = corewordingstore::_LoadWordingTable();
    auto at = std::make_shared<_FwTextDB::Entries>(kNumWordingKeys);
    std::vector<bool> held(kNumWordingKeys, false);
    for (auto& [v, entry] : table) {
      if (v < 0 || v >= kNumWordingKeys) continue;
      (*at)[v] = std::move(entry);
      held[v] = true;
    }
    db->s_ = static_cast<int64_t>(table.size());
    db->bR_ = bRelMode;
    db->am_.emplace();
    for (int v = 0; v < kNumWordingKeys; ++v)
      if (!held[v]) db->am_->push_back(v);
    db->at_ = at;
    table.clear();
    if (!(*at)[0]) {
      Destroy(*db, false);
      s.st = _ETextDBCreateStatus::eTDBFailed;
      d.emplace_back(kMsgUnexpected);
    } else {
      s.st = _ETextDBCreateStatus::eTDBCreated;
      s.theDB = db;
      s.plain.assign(kNumWordingKeys, std::nullopt);
    }
    return db;
  }

  static std::shared_ptr<_FwTextDB> CreateDB(bool bRelMode, bool bReCreate, Diags& d) {
    Construct(bRelMode, bReCreate, d);
    if (S().st != _ETextDBCreateStatus::eTDBCreated) d.emplace_back(kMsgFailed);
    return S().theDB;
  }

  static bool IsAvailable(const _FwTextDB& db, _ECoreWordingKey k) {
    if (!db.at_ || !InRange(k)) return false;
    int v = static_cast<int>(k);
    for (int m : *db.am_)
      if (m == v) return false;
    return true;
  }

  static _FwTextDB::Entry GetText(const _FwTextDB& db, _ECoreWordingKey k, Diags& d) {
    if (!db.at_) return std::nullopt;
    if (!IsAvailable(db, k)) d.push_back(std::string(kMsgMissing) + CompactName(k) + "\n");
    return InRange(k) ? (*db.at_)[static_cast<size_t>(k)] : std::nullopt;
  }

  static _FwTextDB::Entry GetTextByInvalidID(const _FwTextDB& db, const std::string& typeName, Diags& d) {
    if (!db.at_) return std::nullopt;
    d.push_back(std::string(kMsgInvalidID) + typeName + "\n");
    return db.bR_.value_or(false) ? (*db.at_)[0] : std::nullopt;
  }
};

void _TDBPrint(const std::string& msg_) {
  std::string line = msg_ + "\n";
  if (pyx::HoldsGil() && !_Py_IsFinalizing()) {
    py::error_scope keep;
    PyObject* out = PySys_GetObject("stdout");  // borrowed
    if (out && out != Py_None) {
      PyObject* text = PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "replace");
      PyObject* r = text ? PyObject_CallMethod(out, "write", "O", text) : nullptr;
      Py_XDECREF(text);
      bool written = r != nullptr;
      Py_XDECREF(r);
      PyErr_Clear();
      if (written) return;
    }
  }
  size_t done = 0;
  while (done < line.size()) {
    ssize_t w = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

std::shared_ptr<_FwTextDB> _FwTextDB::_New(bool bRelMode_, bool bReCreate_) {
  return LockedStep([&](Diags& d) { return _FwTextDBAccess::Construct(bRelMode_, bReCreate_, d); });
}

std::shared_ptr<_FwTextDB> _FwTextDB::_CreateDB(bool bRelMode_, bool bReCreate_) {
  return LockedStep([&](Diags& d) { return _FwTextDBAccess::CreateDB(bRelMode_, bReCreate_, d); });
}

void _FwTextDB::_DestroyDB() {
  {
    std::lock_guard<std::mutex> g(Lock());
    if (S().theDB) _FwTextDBAccess::Destroy(*S().theDB, false);
  }
  EmptyDroppedLists();
}

_ETextDBCreateStatus _FwTextDB::_GetCreateStatus() {
  std::lock_guard<std::mutex> g(Lock());
  return S().st;
}

bool _FwTextDB::_IsFwTextAvailable(_ECoreWordingKey fwTxtID_) const {
  std::lock_guard<std::mutex> g(Lock());
  return _FwTextDBAccess::IsAvailable(*this, fwTxtID_);
}

_FwTextDB::Entry _FwTextDB::_GetFwText(_ECoreWordingKey fwTxtID_) const {
  return LockedStep([&](Diags& d) { return _FwTextDBAccess::GetText(*this, fwTxtID_, d); });
}

_FwTextDB::Entry _FwTextDB::_GetFwTextByInvalidID(const std::string& typeName_) const {
  return LockedStep([&](Diags& d) { return _FwTextDBAccess::GetTextByInvalidID(*this, typeName_, d); });
}

void _FwTextDB::_Destroy(bool onFailure_) {
  {
    std::lock_guard<std::mutex> g(Lock());
    _FwTextDBAccess::Destroy(*this, onFailure_);
  }
  EmptyDroppedLists();
}

int _FwTextDB::_dbSize() const {
  std::lock_guard<std::mutex> g(Lock());
  return at_ ? static_cast<int>(s_.value_or(0)) : 0;
}

bool _FwTextDB::_isInvalid() const {
  std::lock_guard<std::mutex> g(Lock());
  return !at_;
}

std::optional<_FwTextDB::Entries> _FwTextDB::_fwTextList() const {
  std::lock_guard<std::mutex> g(Lock());
  if (!at_) return std::nullopt;
  return *at_;
}

py::object _FwTextDB::_fwTextListPy() {
  std::shared_ptr<const Entries> at;
  {
    std::lock_guard<std::mutex> g(Lock());
    if (!at_) return py::none();
    if (list_) return list_->get();
    at = at_;  // the entries never change while the store is valid
  }
  // Built outside the lock: making Python objects may run other Python code.
  py::list made;
  for (const auto& e : *at) made.append(e ? py::object(py::str(*e)) : py::object(py::none()));
  std::lock_guard<std::mutex> g(Lock());
  if (!at_) return py::none();  // destroyed meanwhile
  if (!list_) list_ = std::make_unique<pyx::AnyThreadRef>(made);
  return list_->get();
}

// ---- the engine --------------------------------------------------------------------

std::string _CoreWordingVault::_FallbackText(_ECoreWordingKey fwTxtID_) {
  const char* n = WordingKeyName(fwTxtID_);
  return *n ? std::string(n) : "<text " + std::to_string(static_cast<int>(fwTxtID_)) + ">";
}

namespace {
// Takes the first look-up's time stamp and creates the store when it is idle; answers
// whether the look-up can go on.
bool PrepareLookUp() {
  int64_t now = GetCurTicksUS();
  bool idle;
  {
    std::lock_guard<std::mutex> g(Lock());
    if (!S().firstFetchTs) S().firstFetchTs = now;
    idle = S().st == _ETextDBCreateStatus::eTDBIdle;
  }
  if (!idle) return true;
  // The root-path query may call the host and print, so it runs without the lock; a
  // concurrent first look-up finds the store created and leaves it as it is.
  auto [root, installed] = _CoreWordingVault::_GetQyrbelRootAbsPath();
  (void)root;
  return _CoreWordingVault::_CreateDB(installed.value_or(false));
}
}  // namespace

namespace {
// A text as the store holds it, or as deciphered before (`plain`), with its store.
struct Fetched {
  std::optional<std::string> text;
  bool plain = false;
  std::shared_ptr<_FwTextDB> db;
};

Fetched FetchText(_ECoreWordingKey k, bool takePlain) {
  if (!PrepareLookUp()) return {};
  return LockedStep([&](Diags& d) -> Fetched {
    State& s = S();
    if (s.st != _ETextDBCreateStatus::eTDBCreated || !s.theDB) return {};
    if (takePlain && InRange(k)) {
      const std::optional<std::string>& p = s.plain[static_cast<size_t>(k)];
      if (p) return {p, true, s.theDB};
    }
    std::optional<std::string> e = _FwTextDBAccess::GetText(*s.theDB, k, d);
    // The table may hold an identifier without a text; the caller learns of it too.
    if (!e && d.empty()) d.push_back(std::string(kMsgMissing) + CompactName(k) + "\n");
    return {std::move(e), false, s.theDB};
  });
}

// Keeps a deciphered text, unless its store was destroyed meanwhile.
void KeepPlain(const std::shared_ptr<_FwTextDB>& db, _ECoreWordingKey k, const std::string& text) {
  std::lock_guard<std::mutex> g(Lock());
  State& s = S();
  if (s.theDB == db && InRange(k)) s.plain[static_cast<size_t>(k)] = text;
}
}  // namespace

std::optional<std::string> _CoreWordingVault::_FetchStoredText(_ECoreWordingKey fwTxtID_) {
  return FetchText(fwTxtID_, false).text;
}

void _CoreWordingVault::_ReportUndecipherable(_ECoreWordingKey fwTxtID_, const std::string& error_) {
  _TDBPrint(std::string(kMsgUndecipherable) + CompactName(fwTxtID_) + " (" + error_ + ")\n");
}

std::string _CoreWordingVault::GetText(_ECoreWordingKey fwTxtID_) {
  Fetched f = FetchText(fwTxtID_, true);
  if (!f.text) return _FallbackText(fwTxtID_);
  if (f.plain) return std::move(*f.text);
  // Deciphered without the lock; a text that does not decipher is reported at each look-up.
  std::string error;
  std::optional<std::string> text = _HexDecode(fwTxtID_, *f.text, &error);
  if (!text) {
    _ReportUndecipherable(fwTxtID_, error);
    return _FallbackText(fwTxtID_);
  }
  KeepPlain(f.db, fwTxtID_, *text);
  return std::move(*text);
}

std::string _CoreWordingVault::FormatText(_ECoreWordingKey fwTxtID_, const std::vector<std::string>& args) {
  return pyx::FormatPos(GetText(fwTxtID_), args);
}

py::str _CoreWordingVault::FormatTextPy(_ECoreWordingKey fwTxtID_, const std::vector<py::object>& args) {
  py::tuple t(args.size());
  for (size_t i = 0; i < args.size(); ++i) t[i] = args[i];
  return py::str(py::str(GetText(fwTxtID_)).attr("format")(*t));
}

void _CoreWordingVault::CheckFixedText(_ECoreWordingKey fwTxtID_, const char* fixed_) {
  std::string text = GetText(fwTxtID_);
  if (text == fixed_) return;
  std::string msg = pyx::FormatPos("the text of {} is \"{}\"; the runtime keeps using \"{}\"",
                                    {WordingKeyName(fwTxtID_), text, fixed_});
  if (PyErr_WarnEx(PyExc_RuntimeWarning, msg.c_str(), 1) < 0) throw py::error_already_set();
}

std::string _CoreWordingVault::GetTextByInvalidID(const std::string& typeName_) {
  // Creates the store as any first look-up does, then reports the object.
  PrepareLookUp();
  LockedStep([&](Diags& d) {
    if (S().st == _ETextDBCreateStatus::eTDBCreated && S().theDB)
      _FwTextDBAccess::GetTextByInvalidID(*S().theDB, typeName_, d);
  });
  return GetText(_ECoreWordingKey::eInvalidText);
}

bool _CoreWordingVault::IsTextAvailable(_ECoreWordingKey fwTxtID_) {
  std::lock_guard<std::mutex> g(Lock());
  return S().theDB && _FwTextDBAccess::IsAvailable(*S().theDB, fwTxtID_);
}

_ETextDBCreateStatus _CoreWordingVault::GetCreateStatus() { return _FwTextDB::_GetCreateStatus(); }

bool _CoreWordingVault::_CreateDB(bool bRelMode_, bool bReCreate_) {
  return LockedStep([&](Diags& d) {
    State& s = S();
    switch (s.st) {
      case _ETextDBCreateStatus::eTDBCreated: return true;
      case _ETextDBCreateStatus::eTDBFailed: return false;
      case _ETextDBCreateStatus::eTDBDestroyed:
        if (!bReCreate_) return false;
        break;
      case _ETextDBCreateStatus::eTDBIdle: break;
    }
    s.txtDB = _FwTextDBAccess::CreateDB(bRelMode_, bReCreate_, d);
    s.createTs = GetCurTicksUS();
    return s.txtDB != nullptr;
  });
}

void _CoreWordingVault::_DestroyDB() {
  {
    std::lock_guard<std::mutex> g(Lock());
    State& s = S();
    if (!s.txtDB) return;
    s.txtDB.reset();
    if (s.theDB) _FwTextDBAccess::Destroy(*s.theDB, false);
  }
  EmptyDroppedLists();
}

std::pair<std::optional<int64_t>, std::optional<int64_t>> _CoreWordingVault::_GetDBTimestamps() {
  std::lock_guard<std::mutex> g(Lock());
  return {S().firstFetchTs, S().createTs};
}

std::pair<std::optional<std::string>, std::optional<bool>> _CoreWordingVault::_GetQyrbelRootAbsPath() {
  std::string path = NormPath(EngineFilePath());
  for (int i = 0; i < kRootDepth; ++i) path = DirName(path);
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    _TDBPrint(std::string(kMsgNoRoot) + path + "\n");
    return {std::nullopt, std::nullopt};
  }
  if (BaseName(path) != kRootDirName) {
    _TDBPrint(std::string(kMsgBadRoot) + path + "  vs. " + kRootDirName + "\n");
    return {std::nullopt, std::nullopt};
  }
  return {path, BaseName(DirName(path)) != kSourceTreeParent};
}

std::optional<std::string> _CoreWordingVault::_HexDecode(_ECoreWordingKey fwTxtID_, std::string_view hexTxt_,
                                                         std::string* error_) {
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    if (error_) *error_ = why;
    return std::nullopt;
  };
  const LoadedKey& km = GetKeyMaterial();
  if (!km.ok) return fail("no key material: " + km.error);
  std::vector<unsigned char> data;
  if (!wkf::HexToBytes(hexTxt_, data)) return fail("malformed hexadecimal text");
  if (data.size() < 16) return fail("stored text shorter than its tag");
  uint64_t ctr = static_cast<uint64_t>(km.base) + static_cast<uint64_t>(static_cast<int64_t>(fwTxtID_));
  if (static_cast<int>(fwTxtID_) < 0 || ctr > 0xFFFFFFFFull) return fail("nonce counter out of range");

  std::vector<unsigned char> iv = wkf::NonceFor(km.prefix, static_cast<uint32_t>(ctr));

  const size_t ctLen = data.size() - 16;
  std::string plain(ctLen, '\0');
  const bool ok = GcmDecipher(km, iv, data.data(), ctLen, data.data() + ctLen, reinterpret_cast<unsigned char*>(plain.data()));
  if (!ok) {
    Cleanse(plain.data(), plain.size());
    return fail("authentication failed");
  }
  if (!wkf::IsStrictUtf8(plain)) return fail("text is not UTF-8");
  return plain;
}

}  // namespace qyr
