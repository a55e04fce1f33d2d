// Reading firstrun's command line.
#include "firstrunswitches.h"

#include "textcase.h"

FirstRunSwitches ParseFirstRunSwitches(const std::vector<std::string>& args) {
  FirstRunSwitches s;
  for (const std::string& a : args) {
    if (tw::EqualsNoCase(a, "/hmp"))
      s.startHmpro = true;
    else if (tw::EqualsNoCase(a, "/nocfg"))
      s.noConfig = true;
    else if (a.empty() || a[0] != '/')
      s.shortcutFolder = a;
  }
  return s;
}
