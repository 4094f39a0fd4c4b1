// What the build tool that enciphers the runtime's texts (tools/gen_wordings.cpp) and the
// runtime that deciphers them must agree on: the key file's format, the cipher, the nonce
// of a text, hexadecimal and strict UTF-8. Header-only, so that the tool is built without
// the core library. Faults are answered, never raised or printed: each side reports them
// in its own way.
#pragma once

#include <openssl/evp.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace qyr::wordingkeyfile {

inline int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Pairs of hexadecimal digits in either case; ASCII white space between pairs is skipped.
inline bool HexToBytes(std::string_view hex, std::vector<unsigned char>& out) {
  out.clear();
  out.reserve(hex.size() / 2);
  size_t i = 0;
  while (i < hex.size()) {
    if (IsAsciiSpace(hex[i])) { ++i; continue; }
    if (i + 1 >= hex.size()) return false;
    int hi = HexVal(hex[i]), lo = HexVal(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Without blanks, tabs and carriage returns at either end.
inline std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string_view::npos ? std::string_view() : s.substr(b, e - b + 1);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool IsStrictUtf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { ++i; continue; }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// The key material: a key of 16, 24 or 32 bytes, a nonce prefix of at most 12 bytes and
// the nonce base.
struct KeyMaterial {
  std::vector<unsigned char> key;
  std::vector<unsigned char> prefix;
  uint32_t base = 0;
};

// AES-GCM of the key's length (16, 24 or 32 bytes).
inline const EVP_CIPHER* GcmCipherFor(size_t keyLen) {
  return keyLen == 16 ? EVP_aes_128_gcm() : keyLen == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
}

// The nonce of a text: the prefix followed by the 4-byte big-endian counter (nonce base
// plus the identifier's value).
inline std::vector<unsigned char> NonceFor(const std::vector<unsigned char>& prefix, uint32_t counter) {
  std::vector<unsigned char> iv(prefix);
  iv.push_back(static_cast<unsigned char>(counter >> 24));
  iv.push_back(static_cast<unsigned char>(counter >> 16));
  iv.push_back(static_cast<unsigned char>(counter >> 8));
  iv.push_back(static_cast<unsigned char>(counter));
  return iv;
}

enum class KeyFileFault { eNone, eMalformedLine, eBadKey, eBadNoncePrefix, eBadNonceBase, eUnknownSetting, eIncomplete };

// Reads a key file: one "<name> = <value>" per line for "key", "nonce_prefix"
// (hexadecimal) and "nonce_base" (decimal, at most `maxBase`); blank lines and lines
// starting with '#' are skipped, a later setting replaces an earlier one. Answers the
// first fault. Unknown settings are skipped, unless `unknown` is given: then the first
// one is a fault and its name is stored there. Names and values are views into `text`,
// so the key's digits are copied nowhere but into `km.key`.
inline KeyFileFault ParseKeyFile(std::string_view text, KeyMaterial& km, uint32_t maxBase,
                                 std::string_view* unknown = nullptr) {
  bool haveKey = false, havePrefix = false, haveBase = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = Trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return KeyFileFault::eMalformedLine;
    std::string_view name = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (name == "key") {
      haveKey = HexToBytes(value, km.key) && (km.key.size() == 16 || km.key.size() == 24 || km.key.size() == 32);
      if (!haveKey) return KeyFileFault::eBadKey;
    } else if (name == "nonce_prefix") {
      havePrefix = HexToBytes(value, km.prefix) && km.prefix.size() <= 12;
      if (!havePrefix) return KeyFileFault::eBadNoncePrefix;
    } else if (name == "nonce_base") {
      const std::string digits(value);  // strtoull wants a terminated string
      char* end = nullptr;
      errno = 0;
      unsigned long long v = std::strtoull(digits.c_str(), &end, 10);
      haveBase = !digits.empty() && digits[0] != '-' && *end == '\0' && errno == 0 && v <= maxBase;
      if (!haveBase) return KeyFileFault::eBadNonceBase;
      km.base = static_cast<uint32_t>(v);
    } else if (unknown) {
      *unknown = name;
      return KeyFileFault::eUnknownSetting;
    }
  }
  return haveKey && havePrefix && haveBase ? KeyFileFault::eNone : KeyFileFault::eIncomplete;
}

}  // namespace qyr::wordingkeyfile
