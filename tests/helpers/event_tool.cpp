// Test helper: owns a named event until killed, or sets one.
//   event_tool hold NAME    make the event and wait (forever)
//   event_tool set NAME     set it; exit 0 when an owner had it, else 1
#include <cstring>
#include <unistd.h>

#include "platform/namedevent.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (strcmp(argv[1], "hold") == 0) {
    tw::NamedEvent ev;
    bool existed = false;
    if (!ev.Create(argv[2], false, existed) || existed) return 1;
    for (;;) pause();
  }
  if (strcmp(argv[1], "set") == 0) return tw::NamedEvent::SetExisting(argv[2]) ? 0 : 1;
  return 2;
}
