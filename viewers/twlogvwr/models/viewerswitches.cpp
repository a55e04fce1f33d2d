// InstanceEventFor: switch to single-instance event name.
#include "viewerswitches.h"

#include "textcase.h"

// Checks the command line for each switch in table order, ignoring case, and returns the first
// match's event name; with no match the result is empty.
std::string InstanceEventFor(std::string_view commandLine) {
  struct Switch {
    const char* text;
    const char* event;
  };
  static const Switch kSwitches[] = {
      {"-tarnwick", "Tarnwick Log File Viewer Event"},
      {"-kestrin", "Kestrin Log File Viewer Event"},
      {"-hmpr", "Hollowmere Pro Log File Viewer Event"},
  };
  // Table order breaks ties, so a line holding both "-hmpr" and "-kestrin" gets the Kestrin event;
  // a switch also matches inside longer text, such as "-hmprx".
  for (const Switch& s : kSwitches)
    if (tw::ContainsNoCase(commandLine, s.text)) return s.event;
  return {};
}
