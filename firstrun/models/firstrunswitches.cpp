// Reading firstrun's command line.
#include "firstrunswitches.h"

#include <sys/stat.h>

#include "textcase.h"

namespace {

// An argument beginning with '/' names a folder, not a switch, when it
// holds a second '/' ("/home/ann/Desktop") or names a folder that is there
// ("/srv").
bool IsAbsoluteFolder(const std::string& arg) {
  if (arg.find('/', 1) != std::string::npos) return true;
  struct stat st {};
  return ::stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FirstRunSwitches ParseFirstRunSwitches(const std::vector<std::string>& args) {
  FirstRunSwitches s;
  for (const std::string& a : args) {
    if (tw::EqualsNoCase(a, "/hmp"))
      s.startHmpro = true;
    else if (tw::EqualsNoCase(a, "/nocfg"))
      s.noConfig = true;
    else if (a.empty() || a[0] != '/' || IsAbsoluteFolder(a))
      s.shortcutFolder = a;
  }
  return s;
}
