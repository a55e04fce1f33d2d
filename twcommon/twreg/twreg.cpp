// twreg: reads and writes settings from the command line, for installers,
// scripts and tests.
//   twreg set COLLECTION HIVE KEY NAME VALUE
//   twreg get COLLECTION HIVE KEY NAME
// COLLECTION is user, system, shared or global. A VALUE of digits only is
// stored as an unsigned number, anything else as a text. `get` prints the
// raw stored value; it exits 1 when the value is missing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "registry.h"

namespace {

// Raw access for printing what is stored.
class RawRegistry : public CRegistry {
 public:
  using CRegistry::getHiveValue;
};

int Usage() {
  fprintf(stderr,
          "usage: twreg set COLLECTION HIVE KEY NAME VALUE\n"
          "       twreg get COLLECTION HIVE KEY NAME\n"
          "COLLECTION: user, system, shared or global\n");
  return 2;
}

bool ParseCollection(const char* text, eRegKeyType& type) {
  static const struct {
    const char* name;
    eRegKeyType type;
  } kCollections[] = {
      {"user", regUser}, {"system", regSystem}, {"shared", regShared}, {"global", regGlobal}};
  for (const auto& c : kCollections)
    if (!strcmp(text, c.name)) {
      type = c.type;
      return true;
    }
  return false;
}

// Digits only, and small enough for an unsigned value.
bool AsUnsigned(const char* text, unsigned int& value) {
  if (!*text || strspn(text, "0123456789") != strlen(text)) return false;
  errno = 0;
  unsigned long long v = strtoull(text, nullptr, 10);
  if (errno == ERANGE || v > 0xFFFFFFFFull) return false;
  value = static_cast<unsigned int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  eRegKeyType type;
  if (cmd == "set" && argc == 7) {
    if (!ParseCollection(argv[2], type)) return Usage();
    CRegistry key;
    if (!key.CreateKey(type, argv[3], argv[4], true)) {
      fprintf(stderr, "twreg: cannot open key %s of hive %s\n", argv[4], argv[3]);
      return 1;
    }
    unsigned int number;
    if (AsUnsigned(argv[6], number))
      key.SetValue(argv[5], number);
    else
      key.SetValue(argv[5], argv[6]);
    if (!key.CloseKey()) {
      fprintf(stderr, "twreg: cannot write hive %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  if (cmd == "get" && argc == 6) {
    if (!ParseCollection(argv[2], type)) return Usage();
    RawRegistry key;
    std::string raw;
    if (!key.OpenKey(type, argv[3], argv[4], false) || !key.getHiveValue(argv[5], raw)) return 1;
    printf("%s\n", raw.c_str());
    return 0;
  }
  return Usage();
}
