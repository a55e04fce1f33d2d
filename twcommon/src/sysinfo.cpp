// What the system is (uname as family, version and service-pack text), the
// program's root folder and the open security attributes.
#include "sysinfo.h"

#include <cstdlib>
#include <sys/utsname.h>

#include "commonstate.h"
#include "platform/paths.h"
#include "platform/textfmt.h"

OSInfo::OSInfo() {
  struct utsname u;
  std::string release;
  if (uname(&u) == 0) {
    // E.g. "Linux (x86_64)" from sysname and machine.
    family = tw::StrFormatC("%s (%s)", u.sysname, u.machine);
    release = u.release;
  } else {
    // The release stays empty, so major, minor and build stay 0 and csd is empty.
    family = "Linux";
  }
  // "6.1.0-18-amd64": major, minor, build, then the rest.
  int* parts[] = {&major, &minor, &build};
  size_t pos = 0;
  for (int* part : parts) {
    // A part that does not start with a digit ends the scan; it and the later parts keep their
    // values.
    if (pos >= release.size() || release[pos] < '0' || release[pos] > '9') break;
    long v = 0;
    // Digits are taken only while the value is below 100000, which keeps it within int.
    while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9' && v < 100000)
      v = v * 10 + (release[pos++] - '0');
    *part = static_cast<int>(v);
    if (pos < release.size() && release[pos] == '.') ++pos;
  }
  // The separators after the numbers are skipped, so "6.1.0-18-amd64" leaves csd "18-amd64", not
  // "-18-amd64".
  while (pos < release.size() && (release[pos] == '-' || release[pos] == '.' || release[pos] == '+'))
    ++pos;
  csd = release.substr(pos);
  versionString =
      tw::StrFormatC("%s %d.%d build %d %s", family.c_str(), major, minor, build, csd.c_str());
  openSa.nLength = sizeof openSa;
  openSa.mode = 0666;
  openSa.bInheritHandle = false;
}

int tw::CSDLevelOf(const char* text) {
  if (!text) return 0;
  while (*text && (*text < '0' || *text > '9')) ++text;
  if (!*text) return 0;
  long v = 0;
  while (*text >= '0' && *text <= '9' && v < 1000000) v = v * 10 + (*text++ - '0');
  return static_cast<int>(v);
}

int GetRootPath(char* buf, unsigned size) {
  if (!buf || size == 0) return 0;
  std::string folder = tw::ProgramFolder();
  // A path that does not fit leaves the empty text rather than a cut one.
  if (folder.empty() || !tw::FormatPath(buf, size, "%s", folder.c_str())) buf[0] = '\0';
  return 0;
}

const char* GetOSVersionString() { return State().os.versionString.c_str(); }

bool IsWindowsNT() { return true; }

// Rebuilt from csd on each call: "18-amd64" gives 18.
int GetCSDLevel() { return tw::CSDLevelOf(State().os.csd.c_str()); }

SECURITY_ATTRIBUTES* GetOpenSa() { return &State().os.openSa; }
