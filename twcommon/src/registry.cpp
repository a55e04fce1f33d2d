// CRegistry: opening and creating keys of the four collections, and the
// typed queries and sets of their named values.
#include "registry.h"

#include <cstring>

#include "commonstate.h"
#include "hive.h"
#include "hivelist.h"
#include "hivetext.h"
#include "platform/textfmt.h"
#include "textcase.h"

namespace {

// "/" + path without a trailing "/" ("/" for an empty path).
std::string AbsoluteKeyPath(const char* keyPath) {
  // A null keyPath names the root; "a/b/" becomes "/a/b" and "" becomes "/", while "//a" stays as
  // it is because it already starts with a slash.
  std::string path = keyPath ? keyPath : "";
  if (path.empty() || path[0] != '/') path = "/" + path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string JoinKey(const std::string& parent, const char* path) {
  // Parent "/A" with "b/c/" gives "/A/b/c"; the root parent with "x" gives "/x", not "//x"; a null
  // or empty path names the parent itself.
  std::string rel = path ? path : "";
  while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  if (rel.empty()) return parent;
  return parent == "/" ? "/" + rel : parent + "/" + rel;
}

}  // namespace

CRegistry::~CRegistry() { CloseKey(); }

// The four collections live in the process-wide CommonState, so every CRegistry of one type
// reaches the same HiveList; a value outside 0..3 gives null.
HiveList* CRegistry::GetHive(eRegKeyType type) {
  CommonState& s = State();
  switch (type) {
    case regUser: return &s.user;
    case regSystem: return &s.system;
    case regShared: return &s.shared;
    case regGlobal: return &s.global;
  }
  return nullptr;
}

bool CRegistry::CreateKey(eRegKeyType type, const char* hive, const char* keyPath,
                          bool writeBack) {
  // One key per object: it must be closed before it opens another.
  if (isOpen()) return false;
  HiveList* list = GetHive(type);
  if (!list) return false;
  std::string path = AbsoluteKeyPath(keyPath);
  // The object keeps only this Hive pointer and the normalised path; it never deletes the Hive.
  Hive* h = list->createKey(hive, path.c_str());
  if (!h) return false;
  m_regKey = h;
  m_keyPath = path;
  m_writeBack = writeBack;
  return true;
}

bool CRegistry::OpenKey(eRegKeyType type, const char* hive, const char* keyPath, bool writeBack) {
  // Opening by collection creates the key as well, so it does not fail for a key that is not there
  // yet.
  return CreateKey(type, hive, keyPath, writeBack);
}

bool CRegistry::OpenKey(CRegistry& parent, const char* path, bool writeBack) {
  if (isOpen() || !parent.isOpen()) return false;
  // The child shares the parent's Hive and only extends the path; nothing checks that the key
  // exists.
  m_regKey = parent.m_regKey;
  m_keyPath = JoinKey(parent.m_keyPath, path);
  m_writeBack = writeBack;
  return true;
}

bool CRegistry::CreateKey(CRegistry& parent, const char* path, bool writeBack) {
  if (!OpenKey(parent, path, writeBack)) return false;
  // The Hive's createKey result is not used, so this returns true whenever OpenKey did.
  m_regKey->createKey(m_keyPath);
  return true;
}

bool CRegistry::CloseKey() {
  if (!isOpen()) return false;
  // A child opened from a parent saves the same Hive as the parent when closed with write-back.
  bool ok = m_writeBack ? m_regKey->save() : true;
  m_regKey = nullptr;
  m_keyPath.clear();
  m_writeBack = false;
  return ok;
}

std::string CRegistry::fullName(const char* name) const {
  // Names are stored as full upper-case paths: key "/Net" and name "Port" give "/NET/PORT"; at the
  // root, "/PORT".
  std::string full = m_keyPath == "/" ? "/" : m_keyPath + "/";
  full += name ? name : "";
  return tw::UpperCopy(full);
}

bool CRegistry::getHiveValue(const char* name, std::string& raw) {
  return isOpen() && m_regKey->getValue(fullName(name), raw);
}

bool CRegistry::setHiveValue(const char* name, const char* raw) {
  return isOpen() && m_regKey->setValue(fullName(name), raw ? raw : "");
}

bool CRegistry::QueryValue(const char* name, unsigned int& value) {
  std::string raw;
  unsigned int v;
  // Parsing into a local keeps value untouched on a miss; "%u" reads "42" as 42.
  if (!getHiveValue(name, raw) || tw::ScanC(raw.c_str(), "%u", &v) != 1) return false;
  value = v;
  return true;
}

bool CRegistry::QueryValue(const char* name, unsigned long& value) {
  std::string raw;
  unsigned long v;
  if (!getHiveValue(name, raw) || tw::ScanC(raw.c_str(), "%lu", &v) != 1) return false;
  value = v;
  return true;
}

bool CRegistry::QueryValue(const char* name, int& value) {
  std::string raw;
  int v;
  if (!getHiveValue(name, raw) || tw::ScanC(raw.c_str(), "%d", &v) != 1) return false;
  value = v;
  return true;
}

bool CRegistry::QueryValue(const char* name, float& value) {
  std::string raw;
  float v;
  if (!getHiveValue(name, raw) || tw::ScanC(raw.c_str(), "%f", &v) != 1) return false;
  value = v;
  return true;
}

bool CRegistry::QueryValue(const char* name, double& value) {
  std::string raw;
  double v;
  if (!getHiveValue(name, raw) || tw::ScanC(raw.c_str(), "%lf", &v) != 1) return false;
  value = v;
  return true;
}

bool CRegistry::QueryValue(const char* name, bool& value) {
  std::string raw;
  if (!getHiveValue(name, raw)) return false;
  // "1" and "no" read true, "0" and "07" false; an empty text yields its terminator, which reads
  // true.
  value = raw[0] != '0';
  return true;
}

bool CRegistry::QueryValue(const char* name, std::string& value) {
  std::string raw;
  // Unlike the numeric reads, the output is emptied on a miss; for a present value, Decode's
  // result is the return value.
  if (!getHiveValue(name, raw)) {
    value.clear();
    return false;
  }
  return tw::hivetext::Decode(raw.c_str(), value);
}

bool CRegistry::QueryValue(const char* name, std::vector<std::string>& value) {
  std::string raw;
  if (!getHiveValue(name, raw)) return false;
  // DecodeList's outcome is not used, so a present value always returns true.
  tw::hivetext::DecodeList(raw.c_str(), value);
  return true;
}

bool CRegistry::SetValue(const char* name, unsigned int value) {
  return setHiveValue(name, tw::StrFormatC("%u", value).c_str());
}

bool CRegistry::SetValue(const char* name, unsigned long value) {
  return setHiveValue(name, tw::StrFormatC("%lu", value).c_str());
}

bool CRegistry::SetValue(const char* name, int value) {
  return setHiveValue(name, tw::StrFormatC("%d", value).c_str());
}

bool CRegistry::SetValue(const char* name, float value) {
  // %f keeps six decimals: 0.1f is stored as "0.100000" and 1e-7 as "0.000000".
  return setHiveValue(name, tw::StrFormatC("%f", static_cast<double>(value)).c_str());
}

bool CRegistry::SetValue(const char* name, double value) {
  return setHiveValue(name, tw::StrFormatC("%f", value).c_str());
}

bool CRegistry::SetValue(const char* name, bool value) {
  return setHiveValue(name, value ? "1" : "0");
}

bool CRegistry::SetValue(const char* name, const char* value) {
  std::string enc;
  tw::hivetext::Encode(value ? value : "", enc);
  return setHiveValue(name, enc.c_str());
}

bool CRegistry::SetValue(const char* name, const std::string& value) {
  std::string enc;
  tw::hivetext::Encode(std::string_view(value), enc);
  return setHiveValue(name, enc.c_str());
}

bool CRegistry::SetValue(const char* name, const std::vector<std::string>& value) {
  // Items are encoded, appended and separated by commas inside braces; an empty vector gives "{}".
  std::string raw = "{";
  for (size_t i = 0; i < value.size(); ++i) {
    if (i) raw += ',';
    tw::hivetext::Encode(std::string_view(value[i]), raw);
  }
  raw += '}';
  return setHiveValue(name, raw.c_str());
}

bool CRegistry::SetTextList(const char* name, const char* text) {
  std::vector<std::string> lines;
  const char* p = text ? text : "";
  // A leading break gives one empty first line; runs of CR and LF count as one break, so
  // "\nA\r\n\r\nB" gives "", "A" and "B".
  if (*p == '\r' || *p == '\n') lines.emplace_back();
  while (*p) {
    size_t run = strcspn(p, "\r\n");
    if (run) lines.emplace_back(p, run);
    p += run;
    p += strspn(p, "\r\n");
  }
  return SetValue(name, lines);
}

bool CRegistry::QueryTextList(const char* name, std::string& text) {
  std::vector<std::string> lines;
  if (!QueryValue(name, lines)) return false;
  text.clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    // Lines are joined with CR LF, so text stored with lone LF breaks reads back with CR LF.
    if (i) text += tw::kLineEnd;
    text += lines[i];
  }
  return true;
}

bool CRegistry::ReplaceValues(const std::vector<std::pair<std::string, unsigned>>& values) {
  if (!isOpen()) return false;
  Hive::NamedRaws raws;
  raws.reserve(values.size());
  // Each number is stored as decimal text, and the Hive swaps the whole set under the path in one
  // call.
  for (const auto& [name, value] : values) raws.emplace_back(name, tw::StrFormatC("%u", value));
  return m_regKey->replaceValues(m_keyPath, raws);
}

bool CRegistry::QueryValues(std::vector<std::pair<std::string, unsigned>>& values) {
  values.clear();
  if (!isOpen()) return false;
  for (const auto& [name, raw] : m_regKey->values(m_keyPath)) {
    unsigned v;
    if (tw::ScanC(raw.c_str(), "%u", &v) == 1) values.emplace_back(name, v);
  }
  return true;
}

bool CRegistry::IncValue(const char* name, int delta, int& newValue) {
  return isOpen() && m_regKey->incValue(fullName(name), delta, newValue);
}

bool CRegistry::DeleteValue(const char* name) {
  return isOpen() && m_regKey->deleteValue(fullName(name));
}

bool CRegistry::DeleteKey(const char* name) {
  // A null or empty name is refused before fullName, which would give the open key's path plus a
  // trailing slash.
  return isOpen() && name && *name && m_regKey->deleteKey(fullName(name));
}

bool CRegistry::EmptyKey() {
  if (!isOpen()) return false;
  m_regKey->emptyKey(m_keyPath);
  return true;
}

bool CRegistry::EnumKey(unsigned long index, std::string& name) {
  return isOpen() && m_regKey->enumKey(m_keyPath, index, name);
}

bool CRegistry::EnumValue(unsigned long index, std::string& name, unsigned long& /*type*/) {
  return isOpen() && m_regKey->enumValue(m_keyPath, index, name);
}

uint32_t CRegistry::sequenceNumber() { return isOpen() ? m_regKey->sequenceNumber() : 0; }

bool CRegistry::flush(eRegKeyType type, const char* hive) {
  HiveList* list = GetHive(type);
  // Works on the collection's list with no open key; an out-of-range type gives false.
  return list && list->flush(hive);
}

void CRegistry::encode(const char* text, std::string& out) {
  // Cleared first because Encode appends, which the list SetValue relies on.
  out.clear();
  tw::hivetext::Encode(text, out);
}

bool CRegistry::decode(const char* text, std::string& out) {
  return tw::hivetext::Decode(text, out);
}

void CRegistry::wrap(const char* raw, std::string& out) { tw::hivetext::Wrap(raw, out); }

int wiseRegSetVal(int which, const char* hive, const char* keyPath, const char* valueName,
                  int value) {
  if (!valueName) return 0;
  CRegistry key;
  // which == 1 picks the user collection and any other number the system one; write-back makes
  // CloseKey write the hive.
  if (!key.CreateKey(which == 1 ? regUser : regSystem, hive, keyPath, true)) return 0;
  bool ok = key.SetValue(valueName, value);
  // CloseKey runs even when SetValue failed, so the key is released, and both must succeed for 1.
  ok = key.CloseKey() && ok;
  return ok ? 1 : 0;
}
