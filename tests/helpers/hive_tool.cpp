// Helper program for the settings-store tests: a second process that
// changes hives, holds their lock or draws message numbers.
//   hive_tool draw N OUTFILE
//       draws N numbers with GetNextId, one line each into OUTFILE
//   hive_tool setmany COLLECTION HIVE PREFIX N
//       N times: open "/" with write-back, set PREFIX<i> = i, close
//   hive_tool hold COLLECTION HIVE NAME VALUE MS MARKER
//       sets NAME (which locks the hive file), creates MARKER, waits MS
//       milliseconds, then closes the key (saving the hive)
// Exit status 0 when every step succeeded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dataroots.h"
#include "hive.h"
#include "platform/fsops.h"
#include "registry.h"

namespace {

bool Collection(const char* name, eRegKeyType& type) {
  const char* names[] = {"user", "system", "shared", "global"};
  for (int i = 0; i < 4; ++i)
    if (!strcmp(name, names[i])) {
      type = static_cast<eRegKeyType>(i);
      return true;
    }
  return false;
}

int Draw(int n, const char* out) {
  FILE* f = fopen(out, "w");
  if (!f) return 2;
  int rc = 0;
  for (int i = 0; i < n; ++i) {
    int id = GetNextId();
    if (id < 0) rc = 1;
    fprintf(f, "%d\n", id);
  }
  return (fclose(f) == 0) ? rc : 2;
}

int SetMany(eRegKeyType type, const char* hive, const char* prefix, int n) {
  int rc = 0;
  for (int i = 0; i < n; ++i) {
    CRegistry key;
    std::string name = prefix + std::to_string(i);
    if (!key.OpenKey(type, hive, "/", true) || !key.SetValue(name.c_str(), i) || !key.CloseKey())
      rc = 1;
  }
  return rc;
}

int Hold(eRegKeyType type, const char* hive, const char* name, const char* value, int ms,
         const char* marker) {
  CRegistry key;
  if (!key.OpenKey(type, hive, "/", true) || !key.SetValue(name, value)) return 1;
  if (!key.regKey()->updating()) return 3;
  FILE* f = fopen(marker, "w");
  if (!f) return 2;
  fclose(f);
  tw::SleepMs(ms);
  return key.CloseKey() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  eRegKeyType type;
  if (argc == 4 && !strcmp(argv[1], "draw")) return Draw(atoi(argv[2]), argv[3]);
  if (argc == 6 && !strcmp(argv[1], "setmany") && Collection(argv[2], type))
    return SetMany(type, argv[3], argv[4], atoi(argv[5]));
  if (argc == 8 && !strcmp(argv[1], "hold") && Collection(argv[2], type))
    return Hold(type, argv[3], argv[4], argv[5], atoi(argv[6]), argv[7]);
  fprintf(stderr, "usage: hive_tool draw N OUT | setmany C HIVE PREFIX N | "
                  "hold C HIVE NAME VALUE MS MARKER\n");
  return 2;
}
