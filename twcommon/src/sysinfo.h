// The running program's folder and what the system is. On this platform the
// "version" is the kernel's (uname): "Linux (x86_64) 6.1 build 0 18-amd64"
// for release "6.1.0-18-amd64"; the text after the three numbers plays the
// part of the service-pack text.
#pragma once

#include <string>

#include "twexport.h"

// Attributes for objects that processes of several users share: the
// permission bits they are made with (0666: every user may open them), not
// inherited by started programs.
struct SECURITY_ATTRIBUTES {
  unsigned long nLength;
  unsigned int mode;
  bool bInheritHandle;
};

// Gathered once per process (commonstate.h).
struct OSInfo {
  OSInfo();
  std::string family;  // "Linux (x86_64)"
  int major = 0;
  int minor = 0;
  int build = 0;
  std::string csd;  // "18-amd64"
  std::string versionString;
  SECURITY_ATTRIBUTES openSa{};
};

// The folder of the running program, without a trailing "/"; an empty text
// when it cannot be read or does not fit. Returns 0.
TW_EXTERN_C int GetRootPath(char* buf, unsigned size);
TW_EXTERN_C const char* GetOSVersionString();
// This is a multi-user system with access control, as the NT family was.
TW_EXTERN_C bool IsWindowsNT();
// The number at the first digit of the service-pack text, 0 without one.
TW_EXTERN_C int GetCSDLevel();
TW_EXTERN_C SECURITY_ATTRIBUTES* GetOpenSa();

namespace tw {
// The rule of GetCSDLevel on a given text.
TW_EXPORT int CSDLevelOf(const char* text);
}  // namespace tw
