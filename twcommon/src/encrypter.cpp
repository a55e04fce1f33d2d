// Each text byte c takes two key bytes k1, k2 from one cursor that walks
// the key and wraps: b = ((c + k1) mod 256) XOR k2, written "%02X".
#include "encrypter.h"

#include "eventlog.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Make and Unmake each take a fresh cursor, so both walk the key from its first byte in the same
// order. The cursor holds a reference, so it must not outlive the key string.
class KeyCursor {
 public:
  explicit KeyCursor(const std::string& key) : m_key(key) {}
  unsigned char next() {
    unsigned char k = static_cast<unsigned char>(m_key[m_at]);
    // Each text byte takes two key bytes. With a key of 3 bytes, the second text byte uses key
    // bytes 2 and 0.
    if (++m_at == m_key.size()) m_at = 0;
    return k;
  }

 private:
  const std::string& m_key;
  size_t m_at = 0;
};

}  // namespace

CConnMaker::CConnMaker(const char* key) : m_key(key ? key : "") {}

CConnMaker::~CConnMaker() = default;

const char* CConnMaker::Make(const char* text) {
  try {
    m_result.clear();
    if (!text || m_key.empty()) return m_result.c_str();
    static const char kDigits[] = "0123456789ABCDEF";
    KeyCursor key(m_key);
    for (const char* p = text; *p; ++p) {
      // Addition wraps at 256: c 0xF0 plus k1 0x20 gives 0x10, which is then XORed with k2.
      unsigned char b = static_cast<unsigned char>(static_cast<unsigned char>(*p) + key.next());
      b ^= key.next();
      m_result += kDigits[b >> 4];
      m_result += kDigits[b & 0xF];
    }
  } catch (...) {
    DebugX("encrypter", __LINE__);
    m_result.clear();
  }
  return m_result.c_str();
}

const char* CConnMaker::Unmake(const char* hex) {
  try {
    m_result.clear();
    if (!hex || m_key.empty()) return m_result.c_str();
    KeyCursor key(m_key);
    // Digits are read in pairs. A lone last character fails p[1] and ends the loop without being
    // read.
    for (const char* p = hex; p[0] && p[1]; p += 2) {
      int hi = HexValue(p[0]), lo = HexValue(p[1]);
      if (hi < 0 || lo < 0) {
        m_result.clear();
        break;
      }
      unsigned char k1 = key.next();
      unsigned char k2 = key.next();
      unsigned char b = static_cast<unsigned char>(hi * 16 + lo);
      // This undoes Make in reverse order: XOR with k2 first, then subtract k1, modulo 256.
      m_result += static_cast<char>(static_cast<unsigned char>((b ^ k2) - k1));
    }
  } catch (...) {
    DebugX("encrypter", __LINE__);
    m_result.clear();
  }
  return m_result.c_str();
}
