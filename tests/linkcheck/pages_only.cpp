// A program built only on the store, the page models and (with wx) the
// window library, as the first-run wizard and the viewers are; its link
// check reads which libraries it loads. It prints a day file's name, a
// spool id, the logging choices of the Settings page and, with wx, a
// resource path, so that every library it links is used.
#include <cstdio>
#include <ctime>

#include "dayfiles.h"
#include "globalsettings.h"
#include "spoolfiles.h"
#if HM_HAVE_GUI
#include "animage.h"
#endif

int main() {
  std::printf("%s %s\n", DayFileName(time(nullptr), ".txt").c_str(), SpoolIdText(1).c_str());
  for (const std::string& item : GlobalSettingsModel::LoggingItems()) std::printf("%s\n", item.c_str());
#if HM_HAVE_GUI
  std::printf("%s\n", ResourcePath(128, "gif").c_str());
#endif
  return 0;
}
