// Test helper: appends lines to the event log from a separate process.
//   log_writer FOLDER PREFIX SOURCE COUNT   initialise, then log COUNT lines
//   log_writer FOLDER PREFIX noinit         log without initialising
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eventlog.h"

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[3], "noinit") == 0) {
    CEventLog log("early");
    return log.LogEvent(LOG_ERROR, "before initialise") ? 1 : 0;
  }
  if (argc != 5) {
    fprintf(stderr, "usage: log_writer FOLDER PREFIX SOURCE COUNT\n");
    return 2;
  }
  CEventLog::Initialize(argv[1], "helper", argv[2]);
  CEventLog log(argv[3]);
  int count = atoi(argv[4]);
  for (int i = 0; i < count; ++i)
    if (!log.LogEvent(LOG_INFO, "%s line %d with some text to make it longer", argv[3], i))
      return 1;
  return 0;
}
