// The archive viewer's message window on one huge message, for
// bench/archiveview_bench.py (under an X display, Xvfb will do):
//   messagewnd_probe DIR MB   a day file of one message of MB megabytes in
//       DIR, listed and opened in a message window until its text is in
// Prints one line "key=value ...": the seconds Create held the event loop,
// the seconds until the whole text was in, the longest time the event loop
// went without handling a timer event meanwhile, the peak resident memory
// above the program before the open, and the bytes shown.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/timer.h>

#include "archivefilemessagesource.h"
#include "benchsupport.h"
#include "messagetext.h"
#include "messagewnd.h"
#include "registry.h"

using namespace avwr;
using hmbench::Seconds;
using hmbench::StatusKb;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR MB\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const size_t mb = static_cast<size_t>(std::atoi(argv[2]));
  setenv("XDG_DATA_HOME", (dir + "/settings").c_str(), 1);
  setenv("HOLLOWMERE_COMMON_ROOT", (dir + "/settings/common").c_str(), 1);
  setenv("HOLLOWMERE_GLOBAL_ROOT", (dir + "/settings/global").c_str(), 1);
  const std::string path = dir + "/jq030101.txt";
  {
    std::ofstream out(path, std::ios::binary);
    out << "From: big@example.org\r\nTo: me@example.org\r\nSubject: huge\r\n"
           "Date: Wed, 01 Jan 2003 10:00:00 +0000\r\n\r\n";
    const std::string line = std::string(76, 'Q') + "\r\n";
    for (size_t written = 0; written < mb << 20; written += line.size()) out << line;
    out << ".\r\n";
  }
  wxApp::SetInstance(new wxApp);
  int wxArgc = 1;  // the probe's own arguments are not wx's
  wxEntryStart(wxArgc, argv);
  wxTheApp->CallOnInit();
  ArchiveFileMessageSource day(path);
  day.Exists();
  day.Open();
  auto message = day.GetMessage(0);
  if (!message) return 1;
  const long baseKb = StatusKb("VmRSS:");
  auto start = std::chrono::steady_clock::now();
  auto* wnd = new CMessageWnd(regUser);
  wnd->Create(day, *message);
  wnd->Show();
  const double createSeconds = Seconds(start);
  // A timer as a user's input would be: how long the loop went without it.
  double longestGap = 0;
  auto last = std::chrono::steady_clock::now();
  wxTimer beat;
  beat.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    longestGap = std::max(longestGap, Seconds(last));
    last = std::chrono::steady_clock::now();
    if (wnd->loaded()) wxTheApp->ExitMainLoop();
  });
  beat.Start(5);
  wxTheApp->OnRun();
  const double loadedSeconds = Seconds(start);
  const size_t shown = static_cast<size_t>(wnd->text()->GetLastPosition());
  const long peakKb = StatusKb("VmHWM:");
  std::printf("create_s=%.3f loaded_s=%.3f longest_gap_s=%.3f peak_above_kb=%ld shown_chars=%zu message_mb=%zu\n",
              createSeconds, loadedSeconds, longestGap, peakKb - baseKb, shown, mb);
  wnd->Destroy();
  wxEntryCleanup();
  return 0;
}
