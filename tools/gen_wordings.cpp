// Build tool: enciphers the runtime's texts into the table of stored texts.
//
//   gen_wordings <identifiers.def> <texts.txt> <out-table.inc> <out-key-file> [<key-file>]
//
// Reads the text identifiers (QYR_TK(name) lines) and the text source file (one
// "<identifier> = <text>" line per identifier, in the identifiers' order), enciphers each
// text with AES-GCM and writes
//   * <out-table.inc>: a C++ initializer list of the stored texts, one hexadecimal text
//     (ciphertext followed by the 16-byte tag) per identifier value;
//   * <out-key-file>: the key material the runtime deciphers with (owner-only).
// The nonce of a text is the nonce prefix followed by the 4-byte big-endian encoding of
// (nonce base + identifier value). Without <key-file> the key, prefix and base are drawn
// fresh at every run, so a changed text is never enciphered again under an old key and
// nonce. With <key-file> (same format as the one written) its values are used.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwtdb/wordingkeyfile.hpp"

namespace {

namespace wkf = qyr::wordingkeyfile;
using wkf::KeyMaterial;

[[noreturn]] void Die(const std::string& msg) {
  std::fprintf(stderr, "gen_wordings: %s\n", msg.c_str());
  std::exit(1);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) nl = s.size();
    std::string line = s.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    pos = nl + 1;
  }
  return out;
}

std::vector<std::string> ParseIdentifiers(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& line : SplitLines(ReadFile(path))) {
    if (line.rfind("QYR_TK(", 0) != 0) continue;
    size_t close = line.find(')');
    if (close == std::string::npos) Die(path + ": bad line: " + line);
    names.push_back(line.substr(7, close - 7));
  }
  if (names.empty()) Die(path + ": no identifiers");
  return names;
}

std::string Unescape(const std::string& text, const std::string& where) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') { out += text[i]; continue; }
    if (i + 1 >= text.size()) Die(where + ": backslash at the end of the text");
    char e = text[++i];
    if (e == 'n') out += '\n';
    else if (e == 't') out += '\t';
    else if (e == '\\') out += '\\';
    else Die(where + ": unknown escape \\" + std::string(1, e));
  }
  return out;
}

// (identifier, text) pairs of the text source file.
std::vector<std::pair<std::string, std::string>> ParseTexts(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  auto lines = SplitLines(ReadFile(path));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string where = path + ":" + std::to_string(i + 1);
    if (line.empty() || line[0] == '#') continue;
    std::string name, text;
    size_t sep = line.find(" = ");
    if (sep != std::string::npos) {
      name = line.substr(0, sep);
      text = line.substr(sep + 3);
    } else if (line.size() > 2 && line.compare(line.size() - 2, 2, " =") == 0) {
      name = line.substr(0, line.size() - 2);
    } else {
      Die(where + ": expected '<identifier> = <text>'");
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    text = Unescape(text, where);
    if (!wkf::IsStrictUtf8(text)) Die(where + ": the text is not UTF-8");
    out.emplace_back(name, text);
  }
  return out;
}

std::string ToHex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Reads the key material from a key file, in the runtime's format, refusing unknown settings.
KeyMaterial ReadKeyFile(const std::string& path, size_t count) {
  KeyMaterial km;
  const std::string text = ReadFile(path);
  std::string_view name;  // a view into `text`
  // Every identifier's counter (base + value) must fit in 32 bits.
  switch (wkf::ParseKeyFile(text, km, static_cast<uint32_t>(0xFFFFFFFFull - (count - 1)), &name)) {
    case wkf::KeyFileFault::eNone: return km;
    case wkf::KeyFileFault::eMalformedLine: Die(path + ": expected '<name> = <value>'");
    case wkf::KeyFileFault::eBadKey: Die(path + ": the key must be 16, 24 or 32 bytes in hexadecimal");
    case wkf::KeyFileFault::eBadNoncePrefix: Die(path + ": the nonce prefix must be at most 12 bytes in hexadecimal");
    case wkf::KeyFileFault::eBadNonceBase:
      Die(path + ": the nonce base must be a decimal integer that leaves room for every identifier");
    case wkf::KeyFileFault::eUnknownSetting: Die(path + ": unknown setting " + std::string(name));
    case wkf::KeyFileFault::eIncomplete: Die(path + ": needs key, nonce_prefix and nonce_base");
  }
  Die(path + ": unreadable key file");
}

KeyMaterial FreshKey(size_t count) {
  KeyMaterial km;
  km.key.resize(32);
  km.prefix.resize(8);
  unsigned char b[4];
  if (RAND_bytes(km.key.data(), 32) != 1 || RAND_bytes(km.prefix.data(), 8) != 1 || RAND_bytes(b, 4) != 1)
    Die("no random bytes");
  uint64_t r = (uint64_t(b[0]) << 24) | (uint64_t(b[1]) << 16) | (uint64_t(b[2]) << 8) | b[3];
  km.base = static_cast<uint32_t>(r % (0x100000000ull - count + 1));
  return km;
}

std::string Encipher(const KeyMaterial& km, uint32_t value, const std::string& text) {
  std::vector<unsigned char> iv = wkf::NonceFor(km.prefix, km.base + value);
  std::vector<unsigned char> out(text.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, fin = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx, wkf::GcmCipherFor(km.key.size()), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, km.key.data(), iv.data()) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &len, reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(text.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + text.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok || static_cast<size_t>(len + fin) != text.size()) Die("enciphering failed");
  return ToHex(out.data(), out.size());
}

// Writes `content` to `path` through a temporary file and a rename, with the given mode.
void WriteAtomically(const std::string& path, const std::string& content, mode_t mode) {
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) Die("cannot write " + tmp + ": " + std::strerror(errno));
  bool ok = fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < content.size()) {
    ssize_t w = write(fd, content.data() + done, content.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<size_t>(w);
  }
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    Die("cannot write " + path + ": " + std::strerror(errno));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6)
    Die("usage: gen_wordings <identifiers.def> <texts.txt> <out-table.inc> <out-key-file> [<key-file>]");
  std::string defPath = argv[1], txtPath = argv[2], incPath = argv[3], keyOut = argv[4];
  std::string keyIn = argc == 6 ? argv[5] : "";

  auto names = ParseIdentifiers(defPath);
  auto texts = ParseTexts(txtPath);
  for (size_t i = 0; i < names.size() && i < texts.size(); ++i)
    if (texts[i].first != names[i])
      Die(txtPath + ": entry " + std::to_string(i) + " is " + texts[i].first + ", expected " + names[i]);
  if (texts.size() != names.size())
    Die(txtPath + ": " + std::to_string(texts.size()) + " texts for " + std::to_string(names.size()) + " identifiers");

  KeyMaterial km = keyIn.empty() ? FreshKey(names.size()) : ReadKeyFile(keyIn, names.size());

  std::string table = "// Generated from " + txtPath.substr(txtPath.rfind('/') + 1) + "; do not edit.\n";
  for (size_t i = 0; i < texts.size(); ++i)
    table += "\"" + Encipher(km, static_cast<uint32_t>(i), texts[i].second) + "\",  // " + names[i] + "\n";

  std::string keyText =
      "# Key material of the text database of this build; keep it owner-only.\n"
      "key = " + ToHex(km.key.data(), km.key.size()) + "\n"
      "nonce_prefix = " + ToHex(km.prefix.data(), km.prefix.size()) + "\n"
      "nonce_base = " + std::to_string(km.base) + "\n";
  // Each file is replaced whole; a failed run fails the build and runs again at the next one.
  WriteAtomically(keyOut, keyText, 0600);
  WriteAtomically(incPath, table, 0644);
  OPENSSL_cleanse(keyText.data(), keyText.size());
  OPENSSL_cleanse(km.key.data(), km.key.size());
  return 0;
}
