// Event log lines kept for later: a CEventLogCapture has a thread's lines
// kept in an EventLogLines (formatted as CEventLog would write them) for
// its owner to write when their turn comes (WriteEventLogLines), and a
// CEventLogThreadAs has a helper thread's lines carry the id of the thread
// it works for. So work split over two threads logs as one thread would.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "twexport.h"

// Lines formatted as they would be written, by day.
struct EventLogLines {
  // Lines of one day (tm_year * 1000 + tm_yday) and the time of the last.
  struct Day {
    int day;
    time_t when;
    std::string text;
  };
  std::vector<Day> days;
  bool error = false;  // an error line is among them

  bool empty() const { return days.empty(); }
  void clear() {
    days.clear();
    error = false;
  }
};

// Writes kept lines in their order, each to the file of its day; inside a
// batch (CEventLogBatch) they join it, and an error among them is written
// at once with everything gathered before it. Empties `lines`.
TW_EXPORT bool WriteEventLogLines(EventLogLines& lines);

// While one is alive on a thread, that thread's lines, of every level, go
// into `into` instead of the file or a batch. Captures nest: the inner one
// takes the lines while it lives.
class TW_EXPORT CEventLogCapture {
 public:
  explicit CEventLogCapture(EventLogLines& into);
  ~CEventLogCapture();
  CEventLogCapture(const CEventLogCapture&) = delete;
  CEventLogCapture& operator=(const CEventLogCapture&) = delete;

 private:
  EventLogLines* m_previous;
};

// While one is alive on a thread, that thread's lines carry threadId in
// place of its own.
class TW_EXPORT CEventLogThreadAs {
 public:
  explicit CEventLogThreadAs(unsigned long threadId);
  ~CEventLogThreadAs();
  CEventLogThreadAs(const CEventLogThreadAs&) = delete;
  CEventLogThreadAs& operator=(const CEventLogThreadAs&) = delete;

 private:
  unsigned long m_previous;
};
